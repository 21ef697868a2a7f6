#include "platform/DurableFiles.h"
#include "platform/windows/FileHandle.h"
#include "platform/windows/LongPath.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

// Invalid UTF-8 becomes U+FFFD, never an exception; long absolute paths take the "\\?\" form.
std::wstring Wide(std::string_view utf8) {
    return windows_platform::FileApiPath(utf8);
}

// Written through the cache, and the system's buffers flushed as well, before this returns.
bool WriteThrough(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return ::FlushFileBuffers(file) != 0;
}

// New files only (CREATE_NEW): whatever lies at the name, a file or a link, makes it fail.
// Others may read the file while it is written, as on Linux (a log is looked at while it grows).
HANDLE CreateNewWriteThrough(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
}

class WindowsDurableFile final : public DurableFile {
  public:
    explicit WindowsDurableFile(HANDLE handle) : file_(handle) {}
    bool Append(std::string_view bytes) override { return WriteThrough(file_.Get(), bytes); }

  private:
    FileHandle file_;
};

bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

constexpr unsigned kTemporaryAttempts = 100;
// A run writes its temporary file within seconds; one older than this was abandoned.
constexpr ULONGLONG kStaleTicks = 60ull * 10000000ull; // FILETIME counts 100 ns

bool AllDigits(std::wstring_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// "<name>.<process id>.<attempt>.tmp", as ReplaceFileDurably names them.
bool IsTemporaryOf(std::wstring_view entry, std::wstring_view base) {
    constexpr std::wstring_view kSuffix = L".tmp";
    if (!entry.starts_with(base) || !entry.ends_with(kSuffix) ||
        entry.size() < base.size() + 1 + kSuffix.size() || entry[base.size()] != L'.') {
        return false;
    }
    const std::wstring_view middle =
        entry.substr(base.size() + 1, entry.size() - base.size() - 1 - kSuffix.size());
    const std::size_t dot = middle.find(L'.');
    return dot != std::wstring_view::npos && AllDigits(middle.substr(0, dot)) &&
           AllDigits(middle.substr(dot + 1));
}

// The owners a file this process created can have: the token's default owner (the
// administrators' group for an elevated process) or the running user (what some systems, Wine
// among them, give new files whatever the token says).
std::vector<std::vector<BYTE>> OwnOwners() {
    std::vector<std::vector<BYTE>> owners;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return owners;
    }
    for (const TOKEN_INFORMATION_CLASS kind : {TokenOwner, TokenUser}) {
        DWORD size = 0;
        ::GetTokenInformation(token, kind, nullptr, 0, &size);
        std::vector<BYTE> info(size);
        if (size == 0 || !::GetTokenInformation(token, kind, info.data(), size, &size)) {
            continue;
        }
        const PSID sid = kind == TokenOwner ? reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner
                                            : reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
        if (sid != nullptr && ::IsValidSid(sid)) {
            const auto* bytes = static_cast<const BYTE*>(sid);
            owners.emplace_back(bytes, bytes + ::GetLengthSid(sid));
        }
    }
    ::CloseHandle(token);
    return owners;
}

bool OwnedByOneOf(const std::wstring& file, std::vector<std::vector<BYTE>>& owners) {
    DWORD size = 0;
    ::GetFileSecurityW(file.c_str(), OWNER_SECURITY_INFORMATION, nullptr, 0, &size);
    if (size == 0) {
        return false;
    }
    std::vector<BYTE> descriptor(size);
    PSID fileOwner = nullptr;
    BOOL defaulted = FALSE;
    if (!::GetFileSecurityW(file.c_str(), OWNER_SECURITY_INFORMATION, descriptor.data(), size,
                            &size) ||
        !::GetSecurityDescriptorOwner(descriptor.data(), &fileOwner, &defaulted) ||
        fileOwner == nullptr) {
        return false;
    }
    return std::any_of(owners.begin(), owners.end(), [fileOwner](std::vector<BYTE>& sid) {
        return ::EqualSid(fileOwner, sid.data()) != 0;
    });
}

// A kill between creating a temporary file and its rename leaves it behind; without this,
// every such kill would leave one more. Only plain files (no links or other reparse points)
// of our own name pattern, owned as our new files are and older than a minute, go.
void RemoveStaleTemporariesOf(const std::wstring& target) {
    const std::size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
    const std::wstring base = slash == std::wstring::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        return;
    }
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW((folder + base + L".*.tmp").c_str(), FindExInfoBasic,
                                             &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    std::vector<std::vector<BYTE>> owners = OwnOwners();
    FILETIME nowTime{};
    ::GetSystemTimeAsFileTime(&nowTime);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    const ULONGLONG now = ticks(nowTime);
    do {
        constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        const ULONGLONG written = ticks(found.ftLastWriteTime);
        if ((found.dwFileAttributes & kNotPlain) != 0 || !IsTemporaryOf(found.cFileName, base) ||
            written > now || now - written <= kStaleTicks || owners.empty()) {
            continue;
        }
        const std::wstring file = folder + found.cFileName;
        if (OwnedByOneOf(file, owners)) {
            ::DeleteFileW(file.c_str());
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// A new temporary file beside target: "<target>.<process id>.<attempt>.tmp".
HANDLE CreateTemporaryBeside(const std::wstring& target, std::wstring& temporary) {
    const std::wstring stem = target + L"." + std::to_wstring(::GetCurrentProcessId()) + L".";
    for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        temporary = stem + std::to_wstring(attempt) + L".tmp";
        const HANDLE file = CreateNewWriteThrough(temporary);
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// Renames temporary over target. A read-only target does not stop the rename on Linux (only the
// folder's rights count there); here the rename would be refused, so the target's read-only
// attribute is cleared first, and set again should the rename still fail.
bool MoveOver(const std::wstring& temporary, const std::wstring& target) {
    constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES &&
                          (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                          (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly &&
        !::SetFileAttributesW(target.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        return false;
    }
    if (::MoveFileExW(temporary.c_str(), target.c_str(), kFlags)) {
        return true;
    }
    if (readOnly) {
        const DWORD error = ::GetLastError();
        ::SetFileAttributesW(target.c_str(), attributes);
        ::SetLastError(error);
    }
    return false;
}

class WindowsReplacement final : public DurableReplacement {
  public:
    WindowsReplacement(HANDLE handle, std::wstring temporary, std::wstring target)
        : file_(handle), temporary_(std::move(temporary)), target_(std::move(target)) {}
    ~WindowsReplacement() override {
        if (!committed_) {
            file_.Close();
            ::DeleteFileW(temporary_.c_str());
        }
    }
    WindowsReplacement(const WindowsReplacement&) = delete;
    WindowsReplacement& operator=(const WindowsReplacement&) = delete;

    bool Append(std::string_view bytes) override {
        return file_.Valid() && WriteThrough(file_.Get(), bytes);
    }
    bool Commit() override {
        if (committed_ || !file_.Valid() || !file_.Close()) {
            return false;
        }
        if (!MoveOver(temporary_, target_)) {
            return false;
        }
        committed_ = true;
        return true;
    }

  private:
    FileHandle file_;
    std::wstring temporary_;
    std::wstring target_;
    bool committed_ = false;
};

} // namespace

std::unique_ptr<DurableReplacement> BeginDurableReplacement(std::string_view pathText) {
    const std::wstring target = Wide(pathText);
    if (target.empty() || IsDirectory(target)) {
        return nullptr;
    }
    RemoveStaleTemporariesOf(target);
    std::wstring temporary;
    const HANDLE handle = CreateTemporaryBeside(target, temporary);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return std::make_unique<WindowsReplacement>(handle, std::move(temporary), target);
}

bool ReplaceFileDurably(std::string_view pathText, std::string_view bytes) {
    const std::wstring target = Wide(pathText);
    if (target.empty() || IsDirectory(target)) {
        return false;
    }
    RemoveStaleTemporariesOf(target);
    std::wstring temporary;
    FileHandle file(CreateTemporaryBeside(target, temporary));
    if (!file.Valid()) {
        return false;
    }
    const bool written = WriteThrough(file.Get(), bytes);
    if (!file.Close() || !written) {
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    // The rename replaces a link at the target itself, never the file it points to.
    if (!MoveOver(temporary, target)) {
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

bool ProbeReplaceFileDurably(std::string_view pathText, std::string& problem) {
    const std::wstring target = Wide(pathText);
    if (target.empty() || IsDirectory(target)) {
        problem = std::string(pathText) + ": is a directory";
        return false;
    }
    const std::wstring stem = target + L"." + std::to_wstring(::GetCurrentProcessId()) + L".";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring temporary = stem + std::to_wstring(attempt) + L".tmp";
        FileHandle file(CreateNewWriteThrough(temporary));
        if (!file.Valid()) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS) {
                continue;
            }
            problem = std::string(pathText) + ": cannot create a file there (error " +
                      std::to_string(error) + ")";
            return false;
        }
        file.Close();
        ::DeleteFileW(temporary.c_str());
        return true;
    }
    problem = std::string(pathText) + ": no free name for a file beside it";
    return false;
}

std::unique_ptr<DurableFile> CreateDurableFile(std::string_view pathText) {
    const std::wstring path = Wide(pathText);
    if (path.empty() || IsDirectory(path)) {
        return nullptr;
    }
    // Deleting a link removes the link, not what it points to.
    if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        return nullptr;
    }
    const HANDLE handle = CreateNewWriteThrough(path);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return std::make_unique<WindowsDurableFile>(handle);
}

bool ReplacePrivateFileDurably(std::string_view path, std::string_view bytes) {
    // A new file takes the access list its folder passes on; the recovery folder's admits only
    // administrators and the system.
    return ReplaceFileDurably(path, bytes);
}

bool RemoveFileDurably(std::string_view pathText) {
    const std::wstring path = Wide(pathText);
    // Deleting a link removes the link; the change is committed by the file system's journal.
    return ::DeleteFileW(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool RenameFileDurably(std::string_view from, std::string_view to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing file at the new name makes it fail.
    return ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

NewFileResult CreateNewFileDurably(std::string_view pathText, std::string_view bytes,
                                   std::string& problem) {
    const std::wstring path = Wide(pathText);
    const std::string shown(pathText);
    if (path.empty()) {
        problem = "cannot create a file without a name";
        return NewFileResult::Failed;
    }
    if (IsDirectory(path)) {
        return NewFileResult::NameTaken;
    }
    FileHandle file(CreateNewWriteThrough(path));
    if (!file.Valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            return NewFileResult::NameTaken;
        }
        problem = "cannot create " + shown + ": system error " + std::to_string(error);
        return NewFileResult::Failed;
    }
    bool written = WriteThrough(file.Get(), bytes);
    const DWORD error = ::GetLastError();
    if (!file.Close()) {
        written = false;
    }
    if (!written) {
        // A short file under this name must not pass for a whole one.
        problem = "cannot write " + shown + ": system error " + std::to_string(error);
        ::DeleteFileW(path.c_str());
        return NewFileResult::Failed;
    }
    return NewFileResult::Created;
}

} // namespace nimbrel
