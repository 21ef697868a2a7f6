#include "platform/windows/WindowsTrustedKeyFolder.h"

#include "platform/windows/FileHandle.h"
#include "platform/windows/GuardedObject.h"
#include "platform/windows/WideText.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace nimbrel::windows_platform {
namespace {

std::string ErrorText(DWORD error) {
    return "error " + std::to_string(error);
}

// The link itself is opened, never what it points to; nobody may delete or rename it while
// it is open.
HANDLE OpenNoFollowHandle(const std::wstring& path, bool folder) {
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    return ::CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL,
                         FILE_SHARE_READ | (folder ? FILE_SHARE_WRITE : 0), nullptr, OPEN_EXISTING,
                         flags, nullptr);
}

FileHandle OpenNoFollow(const std::wstring& path, bool folder) {
    return FileHandle(OpenNoFollowHandle(path, folder));
}

std::vector<std::string> KeyFileNames(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(Utf8ToWide(folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        std::string name = WideToUtf8(found.cFileName);
        if (IsKeyFileName(name)) {
            names.push_back(std::move(name));
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// Empty when read, else why not.
std::string ReadKeyFile(const std::string& path, bool runningUserTrusted, std::string& text) {
    const FileHandle file = OpenNoFollow(Utf8ToWide(path), false);
    if (!file.Valid()) {
        return "cannot be opened (" + ErrorText(::GetLastError()) + ")";
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(file.Get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        return "is not a regular file (links are never followed)";
    }
    if (std::string why = GuardProblemOf(file.Get(), runningUserTrusted); !why.empty()) {
        return why;
    }
    const ULONGLONG size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > kMaxTrustedKeyFileBytes) {
        return "is too large for a key";
    }
    text.assign(static_cast<std::size_t>(size), '\0');
    DWORD done = 0;
    if (size != 0 &&
        (!::ReadFile(file.Get(), text.data(), static_cast<DWORD>(size), &done, nullptr) ||
         done != size)) {
        text.clear();
        return "cannot be read";
    }
    return {};
}

} // namespace

std::string ProgramDataFolder() {
    PWSTR path = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
    std::wstring folder;
    if (SUCCEEDED(result) && path != nullptr) {
        folder = path;
    }
    ::CoTaskMemFree(path);
    return WideToUtf8(folder);
}

std::string ProgramDataTrustedKeysFolder() {
    const std::string folder = ProgramDataFolder();
    return folder.empty() ? std::string() : folder + "\\NimbrelWin\\trusted-keys";
}

KeyFolderRead WindowsTrustedKeyFolder::ReadKeyFiles() const {
    KeyFolderRead read;
    read.present = true;
    if (folder_.empty() || top_.empty()) {
        // Nowhere to look is no reason to trust an image: ask for a signature nobody can give.
        read.folderProblem = "the system does not say where ProgramData is";
        return read;
    }
    std::vector<std::string> names;
    if (folder_ != top_) {
        if (folder_.size() <= top_.size() + 1 || folder_.compare(0, top_.size(), top_) != 0 ||
            (folder_[top_.size()] != '\\' && folder_[top_.size()] != '/')) {
            read.folderProblem = folder_ + " is not a full path inside " + top_;
            return read;
        }
        std::string name;
        for (const char c : folder_.substr(top_.size() + 1) + "\\") {
            if (c != '\\' && c != '/') {
                name += c;
            } else if (!name.empty()) {
                names.push_back(std::move(name));
                name.clear();
            }
        }
    }
    // Down from the top; each folder stays open, without leave to delete it, until the keys
    // are read, so nothing on the way can be renamed meanwhile.
    std::vector<std::unique_ptr<FileHandle>> held;
    std::string at = top_;
    for (std::size_t level = 0;; ++level) {
        auto folder = std::make_unique<FileHandle>(OpenNoFollowHandle(Utf8ToWide(at), true));
        if (!folder->Valid()) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                // Missing below folders nobody else may empty: no keys were put there.
                read.present = false;
                return read;
            }
            read.folderProblem = at + " cannot be opened (" + ErrorText(error) + ")";
            return read;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(folder->Get(), &info)) {
            read.folderProblem = at + " cannot be looked at (" + ErrorText(::GetLastError()) + ")";
            return read;
        }
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            read.folderProblem = at + " is a link; links are never followed";
            return read;
        }
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            read.folderProblem = at + " is not a folder";
            return read;
        }
        const bool keys = level == names.size();
        const GuardRule rule = keys ? GuardRule::NobodyElseWrites : GuardRule::EntriesStay;
        // Above the keys the running user (an administrator on a line machine) may own a
        // folder too: the program's folder is made by the program.
        const bool userTrusted = runningUserTrusted_ || !keys;
        if (const std::string why = GuardProblemOf(folder->Get(), userTrusted, rule);
            !why.empty()) {
            read.folderProblem = at + " " + why;
            return read;
        }
        held.push_back(std::move(folder));
        if (keys) {
            break;
        }
        at += "\\" + names[level];
    }
    for (const std::string& name : KeyFileNames(folder_)) {
        const std::string file = folder_ + "\\" + name;
        std::string text;
        if (std::string why = ReadKeyFile(file, runningUserTrusted_, text); !why.empty()) {
            read.refused.push_back(file + ": " + why);
        } else {
            read.files.push_back({file, std::move(text)});
        }
    }
    return read;
}

} // namespace nimbrel::windows_platform
