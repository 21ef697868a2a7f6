#include "platform/DurableFiles.h"
#include "platform/Utf8Path.h"
#include "platform/windows/FileHandle.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace nimbrel {
namespace {

std::wstring Wide(std::string_view utf8) {
    return PathFromUtf8(utf8).wstring();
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

} // namespace

bool ReplaceFileDurably(std::string_view pathText, std::string_view bytes) {
    const std::wstring target = Wide(pathText);
    if (target.empty() || IsDirectory(target)) {
        return false;
    }
    const std::wstring stem = target + L"." + std::to_wstring(::GetCurrentProcessId()) + L".";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring temporary = stem + std::to_wstring(attempt) + L".tmp";
        FileHandle file(CreateNewWriteThrough(temporary));
        if (!file.Valid()) {
            if (::GetLastError() == ERROR_FILE_EXISTS) {
                continue;
            }
            return false;
        }
        const bool written = WriteThrough(file.Get(), bytes);
        if (!file.Close() || !written) {
            ::DeleteFileW(temporary.c_str());
            return false;
        }
        // The rename replaces a link at the target itself, never the file it points to.
        if (!::MoveFileExW(temporary.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            ::DeleteFileW(temporary.c_str());
            return false;
        }
        return true;
    }
    return false;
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

} // namespace nimbrel
