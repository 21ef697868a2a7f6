#include "platform/windows/WindowsRecoveryStore.h"

#include "platform/DurableFiles.h"
#include "platform/windows/FileHandle.h"
#include "platform/windows/GuardedObject.h"
#include "platform/windows/LongPath.h"
#include "platform/windows/WideText.h"

#include <windows.h>

#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace nimbrel::windows_platform {
namespace {

// ProgramData\NimbrelWin: administrators and the system may do anything, users may look.
constexpr wchar_t kStoreFolder[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
constexpr wchar_t kStoreFolderNoOwner[] =
    L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
// Its recovery folder: administrators and the system only, passed on to the records.
constexpr wchar_t kRecoveryFolder[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
constexpr wchar_t kRecoveryFolderNoOwner[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

std::string LastError(const std::string& what) {
    return what + " (error " + std::to_string(::GetLastError()) + ")";
}

std::wstring ParentOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Made with the first descriptor the system takes: setting the owner needs a right an
// administrator's token may lack.
bool MakeGuardedFolder(const std::wstring& path, const wchar_t* withOwner,
                       const wchar_t* withoutOwner) {
    for (const wchar_t* sddl : {withOwner, withoutOwner}) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd,
                                                                    nullptr)) {
            continue;
        }
        SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
        const BOOL made = ::CreateDirectoryW(path.c_str(), &sa);
        const DWORD error = ::GetLastError();
        ::LocalFree(sd);
        if (made) {
            return true;
        }
        if (error == ERROR_ALREADY_EXISTS) {
            ::SetLastError(error);
            return false;
        }
    }
    return false;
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

WindowsRecoveryStore::Folder WindowsRecoveryStore::CheckOne(const std::wstring& path,
                                                            std::string& problem) const {
    const std::string text = WideToUtf8(path);
    const DWORD attributes = ::GetFileAttributesW(FileApiPath(text).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return Folder::Missing;
        }
        problem = LastError(text + ": cannot be looked at");
        return Folder::Refused;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        problem = text + " is a link; links are never followed";
        return Folder::Refused;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        problem = text + " is not a folder";
        return Folder::Refused;
    }
    if (guarded_) {
        const std::string why = GuardProblemOf(FileApiPath(text), true);
        if (!why.empty()) {
            problem = text + " " + why + ": nothing is kept there";
            return Folder::Refused;
        }
    }
    return Folder::Usable;
}

WindowsRecoveryStore::Folder WindowsRecoveryStore::CheckFolder(std::string& problem) const {
    if (folder_.empty()) {
        problem = "the system does not say where ProgramData is";
        return Folder::Refused;
    }
    const std::wstring path = Utf8ToWide(folder_);
    // Under ProgramData the program's own folder is checked first: whoever may change it may
    // replace the recovery folder inside.
    if (guarded_) {
        const Folder store = CheckOne(ParentOf(path), problem);
        if (store != Folder::Usable) {
            return store;
        }
    }
    return CheckOne(path, problem);
}

bool WindowsRecoveryStore::MakeFolder(std::string& problem) const {
    const std::wstring path = Utf8ToWide(folder_);
    const std::wstring parent = ParentOf(path);
    if (!parent.empty()) {
        const std::wstring parentApi = FileApiPath(WideToUtf8(parent));
        const DWORD attributes = ::GetFileAttributesW(parentApi.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const bool made = guarded_
                                  ? MakeGuardedFolder(parentApi, kStoreFolder, kStoreFolderNoOwner)
                                  : ::CreateDirectoryW(parentApi.c_str(), nullptr) != 0;
            if (!made && ::GetLastError() != ERROR_ALREADY_EXISTS) {
                problem = LastError("cannot make " + WideToUtf8(parent));
                return false;
            }
        }
        // Whatever stands there now, made by us or planted in between, is judged before use.
        if (CheckOne(parent, problem) != Folder::Usable) {
            if (problem.empty()) {
                problem = "cannot make " + WideToUtf8(parent);
            }
            return false;
        }
    }
    const std::wstring api = FileApiPath(folder_);
    const bool made = guarded_ ? MakeGuardedFolder(api, kRecoveryFolder, kRecoveryFolderNoOwner)
                               : ::CreateDirectoryW(api.c_str(), nullptr) != 0;
    if (!made && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        problem = LastError("cannot make " + folder_);
        return false;
    }
    return true;
}

RecoveryRead WindowsRecoveryStore::ReadRecord(const std::string& path, std::string& bytes,
                                              std::string& problem) const {
    // The link itself is opened, never what it points to.
    FileHandle file(::CreateFileW(FileApiPath(path).c_str(), GENERIC_READ | READ_CONTROL,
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
    if (guarded_) {
        if (const std::string why = GuardProblemOf(file.Get(), true); !why.empty()) {
            problem = path + " " + why;
            return RecoveryRead::Untrusted;
        }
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
    const std::wstring pattern = FileApiPath(folder_ + "\\*");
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
