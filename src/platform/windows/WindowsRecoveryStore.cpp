#include "platform/windows/WindowsRecoveryStore.h"

#include "platform/DurableFiles.h"
#include "platform/windows/FileHandle.h"
#include "platform/windows/GuardedObject.h"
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
constexpr wchar_t kGuardedFolderNoOwner[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

std::string LastError(const std::string& what) {
    return what + " (error " + std::to_string(::GetLastError()) + ")";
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
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return Folder::Missing;
        }
        problem = LastError(folder_ + ": cannot be looked at");
        return Folder::Refused;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        problem = folder_ + " is a link; links are never followed";
        return Folder::Refused;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        problem = folder_ + " is not a folder";
        return Folder::Refused;
    }
    std::string why;
    if (guarded_ && !CheckGuarded(path, nullptr, true, why)) {
        problem = folder_ + " " + why;
        return Folder::Refused;
    }
    return Folder::Usable;
}

bool WindowsRecoveryStore::MakeFolder(std::string& problem) const {
    const std::wstring path = Utf8ToWide(folder_);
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
    if (guarded_ && !CheckGuarded({}, file.Get(), true, why)) {
        problem = path + " " + why;
        return RecoveryRead::Untrusted;
    }
    const ULONGLONG size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > kMaxRecordBytes) {
        problem = path + " is too large for a record";
        return RecoveryRead::Untrusted;
    }
    bytes.assign(static_cast<std::size_t>(size), '\0');
    DWORD done = 0;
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
