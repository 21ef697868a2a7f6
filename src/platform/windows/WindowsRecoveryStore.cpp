/*
 * Keeps recovery records in one Windows folder and reads them back with checks on where they come
 * from. CheckFolder judges the folder, MakeFolder creates it, FileNames lists it and ReadRecord
 * fetches one file; none of the four calls another, so the order is up to the caller. When
 * guarded_ is set, the folder and each record read go through CheckGuarded, which fetches the
 * owner and access list and has Guarded compare them with the accepted accounts.
 */
#include "platform/windows/WindowsRecoveryStore.h"

#include "platform/DurableFiles.h"
#include "platform/windows/FileHandle.h"
#include "platform/windows/WideText.h"

#include <windows.h>

#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace nimbrel::windows_platform {
namespace {

// Administrators and the system: owner and the only entries, passed on to what is made inside.
constexpr wchar_t kGuardedFolder[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
// Used when the folder cannot be made with the first text: a token that may not assign the
// administrators as owner is refused, and without the O: part the folder takes the token's default
// owner.
constexpr wchar_t kGuardedFolderNoOwner[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// A single one of these bits makes an entry count as a writer. DELETE and FILE_DELETE_CHILD allow
// a file to be swapped for another, and WRITE_DAC or WRITE_OWNER lets the holder grant itself the
// rest.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

std::string LastError(const std::string& what) {
    return what + " (error " + std::to_string(::GetLastError()) + ")";
}

// Returns a copy of the SID bytes of the account this process runs as. On failure it is empty, and
// Trusted then accepts just the administrators and the system.
std::vector<std::uint8_t> CurrentUserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD length = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &length);
    std::vector<std::uint8_t> buffer(length);
    std::vector<std::uint8_t> sid;
    if (length != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), length, &length)) {
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
        const DWORD sidLength = ::GetLengthSid(user->User.Sid);
        sid.assign(static_cast<const std::uint8_t*>(user->User.Sid),
                   static_cast<const std::uint8_t*>(user->User.Sid) + sidLength);
    }
    ::CloseHandle(token);
    return sid;
}

bool Trusted(PSID sid, const std::vector<std::uint8_t>& user) {
    if (sid == nullptr || !::IsValidSid(sid)) {
        return false;
    }
    return ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           ::IsWellKnownSid(sid, WinLocalSystemSid) ||
           (!user.empty() && ::EqualSid(sid, const_cast<std::uint8_t*>(user.data())));
}

// Owned by administrators, the system or the running user, and writable by nobody else.
bool Guarded(PSECURITY_DESCRIPTOR sd, PSID owner, PACL dacl, std::string& why) {
    (void)sd;
    const std::vector<std::uint8_t> user = CurrentUserSid();
    if (!Trusted(owner, user)) {
        why = "is owned by someone other than the administrators, the system or the running user";
        return false;
    }
    // A null list and an empty one are opposites in Windows: null grants everyone full access,
    // while a list with no entries grants nobody anything and passes the loop below.
    if (dacl == nullptr) {
        why = "has no access list, so anyone may write it";
        return false;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) {
            why = "has an access list that cannot be read";
            return false;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Deny entries only take rights away, and an inherit-only entry applies to children, not
        // to the object being judged.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        // An entry giving ordinary users FILE_GENERIC_READ shares no bit with kWriteRights and is
        // let through; add FILE_APPEND_DATA and the AND is nonzero, so the object is refused.
        if ((allowed->Mask & kWriteRights) != 0 && !Trusted(sid, user)) {
            why = "may be written by others";
            return false;
        }
    }
    return true;
}

// Checks the owner and access list of what the handle or path names.
bool CheckGuarded(const std::wstring& path, HANDLE handle, std::string& why) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    // A handle ties the answer to the file already open, and needs READ_CONTROL access; the path
    // form looks the name up afresh.
    const DWORD got = handle != nullptr
                          ? ::GetSecurityInfo(handle, SE_FILE_OBJECT, wanted, &owner, nullptr,
                                              &dacl, nullptr, &sd)
                          : ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, wanted, &owner,
                                                    nullptr, &dacl, nullptr, &sd);
    if (got != ERROR_SUCCESS) {
        why = "has an owner or access list that cannot be read (error " + std::to_string(got) + ")";
        return false;
    }
    // owner and dacl point into sd, so the descriptor may be freed only after Guarded is done with
    // them.
    const bool ok = Guarded(sd, owner, dacl, why);
    ::LocalFree(sd);
    return ok;
}

} // namespace

std::string ProgramDataRecoveryFolder() {
    PWSTR path = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
    std::wstring folder;
    if (SUCCEEDED(result) && path != nullptr) {
        folder = path;
    }
    ::CoTaskMemFree(path);
    if (folder.empty()) {
        return {};
    }
    return WideToUtf8(folder + L"\\NimbrelWin\\recovery");
}

WindowsRecoveryStore::Folder WindowsRecoveryStore::CheckFolder(std::string& problem) const {
    if (folder_.empty()) {
        problem = "the system does not say where ProgramData is";
        return Folder::Refused;
    }
    const std::wstring path = Utf8ToWide(folder_);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // Only a name that is not there counts as Missing; a folder that cannot be examined, for
    // example because access is denied, is Refused with a reason.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return Folder::Missing;
        }
        problem = LastError(folder_ + ": cannot be looked at");
        return Folder::Refused;
    }
    // Tested before the directory bit, because a junction or directory link carries both bits and
    // would otherwise pass as a folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        problem = folder_ + " is a link; links are never followed";
        return Folder::Refused;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        problem = folder_ + " is not a folder";
        return Folder::Refused;
    }
    std::string why;
    if (guarded_ && !CheckGuarded(path, nullptr, why)) {
        problem = folder_ + " " + why;
        return Folder::Refused;
    }
    return Folder::Usable;
}

bool WindowsRecoveryStore::MakeFolder(std::string& problem) const {
    const std::wstring path = Utf8ToWide(folder_);
    // For C:\ProgramData\NimbrelWin\recovery the parent is C:\ProgramData\NimbrelWin. Just that
    // one level is made, and a failure there shows up when the folder itself cannot be made.
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) {
        const std::wstring parent = path.substr(0, slash);
        const DWORD attributes = ::GetFileAttributesW(parent.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            ::CreateDirectoryW(parent.c_str(), nullptr);
        } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            problem = WideToUtf8(parent) + " is a link; links are never followed";
            return false;
        }
    }
    BOOL made = FALSE;
    if (guarded_) {
        for (const wchar_t* sddl : {kGuardedFolder, kGuardedFolderNoOwner}) {
            PSECURITY_DESCRIPTOR sd = nullptr;
            if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd,
                                                                        nullptr)) {
                continue;
            }
            SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
            made = ::CreateDirectoryW(path.c_str(), &sa);
            const DWORD error = ::GetLastError();
            ::LocalFree(sd);
            // A folder that is already there ends the attempts, and counts as success below
            // without its access list being examined; CheckFolder does that.
            if (made || error == ERROR_ALREADY_EXISTS) {
                break;
            }
        }
    } else {
        made = ::CreateDirectoryW(path.c_str(), nullptr);
    }
    if (!made && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        problem = LastError("cannot make " + folder_);
        return false;
    }
    return true;
}

// Opens the file once and makes each check on that handle, so the bytes come from the very file
// that was checked even if the name changes meanwhile. Sharing for reading only keeps writers out
// while it is open. bytes holds a record only when the result is Read.
RecoveryRead WindowsRecoveryStore::ReadRecord(const std::string& path, std::string& bytes,
                                              std::string& problem) const {
    // The link itself is opened, never what it points to.
    FileHandle file(::CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | READ_CONTROL,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return RecoveryRead::Missing;
        }
        problem = LastError(path + ": cannot be opened");
        return RecoveryRead::Untrusted;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(file.Get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        problem = path + " is not a regular file (links are never followed)";
        return RecoveryRead::Untrusted;
    }
    std::string why;
    if (guarded_ && !CheckGuarded({}, file.Get(), why)) {
        problem = path + " " + why;
        return RecoveryRead::Untrusted;
    }
    // Both halves matter: high 1 with low 0 is 4,294,967,296 bytes, not an empty file. The limit
    // must stay within a DWORD, since the size is cast to one for ReadFile.
    const ULONGLONG size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > kMaxRecordBytes) {
        problem = path + " is too large for a record";
        return RecoveryRead::Untrusted;
    }
    bytes.assign(static_cast<std::size_t>(size), '\0');
    DWORD done = 0;
    // An empty file counts as Read with empty bytes; a short read is treated as a failure, so no
    // partial record gets out.
    if (size != 0 &&
        (!::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(size), &done, nullptr) ||
         done != size)) {
        bytes.clear();
        problem = path + ": cannot be read";
        return RecoveryRead::Untrusted;
    }
    return RecoveryRead::Read;
}

std::string WindowsRecoveryStore::WithSystemReason(const std::string& what) const {
    return LastError(what);
}

// Gives bare names in the order the system yields them. A search that cannot start gives the same
// empty list as a folder without files.
std::vector<std::string> WindowsRecoveryStore::FileNames() const {
    std::vector<std::string> names;
    const std::wstring pattern = Utf8ToWide(folder_ + "\\*");
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            names.push_back(WideToUtf8(found.cFileName));
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

} // namespace nimbrel::windows_platform
