#include "platform/linux/PosixRecoveryStore.h"

#include "platform/DurableFiles.h"
#include "platform/linux/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel::linux_platform {
namespace {

// A record is a few kilobytes; anything far larger is not one.
constexpr off_t kMaxRecordBytes = 1 << 20;

std::string Errno() {
    return std::strerror(errno);
}

// Owned by the running user and writable by nobody else.
bool OwnedAndPrivate(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ReadExactly(int fd, std::string& bytes, std::size_t length) {
    bytes.assign(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, bytes.data() + done, length - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

std::string PosixRecoveryStore::Where() const {
    return folder_.string();
}

PosixRecoveryStore::Folder PosixRecoveryStore::CheckFolder(std::string& problem) const {
    struct stat st {};
    if (::lstat(folder_.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return Folder::Missing;
        }
        problem = folder_.string() + ": " + Errno();
        return Folder::Refused;
    }
    if (S_ISLNK(st.st_mode)) {
        problem = folder_.string() + " is a link; links are never followed";
        return Folder::Refused;
    }
    if (!S_ISDIR(st.st_mode)) {
        problem = folder_.string() + " is not a folder";
        return Folder::Refused;
    }
    if (!OwnedAndPrivate(st)) {
        problem =
            folder_.string() + " is not owned by the running user or may be written by others";
        return Folder::Refused;
    }
    return Folder::Usable;
}

RecoveryRead PosixRecoveryStore::Read(std::string_view name, std::string& bytes,
                                      std::string& problem) {
    bytes.clear();
    if (!IsRecoveryName(name)) {
        problem = "not a record name: " + std::string(name);
        return RecoveryRead::Untrusted;
    }
    switch (CheckFolder(problem)) {
    case Folder::Missing:
        return RecoveryRead::Missing;
    case Folder::Refused:
        return RecoveryRead::Untrusted;
    case Folder::Usable:
        break;
    }
    const std::string path = (folder_ / std::string(name)).string();
    // Non-blocking: a FIFO planted at the name must not hold the run up.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        if (errno == ENOENT) {
            return RecoveryRead::Missing;
        }
        problem =
            errno == ELOOP ? path + " is a link; links are never followed" : path + ": " + Errno();
        return RecoveryRead::Untrusted;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        problem = path + ": " + Errno();
        return RecoveryRead::Untrusted;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = path + " is not a regular file";
        return RecoveryRead::Untrusted;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600) {
        problem = path + " is not owned by the running user or its mode is not 0600";
        return RecoveryRead::Untrusted;
    }
    if (st.st_size > kMaxRecordBytes) {
        problem = path + " is too large for a record";
        return RecoveryRead::Untrusted;
    }
    if (!ReadExactly(fd.Get(), bytes, static_cast<std::size_t>(st.st_size))) {
        bytes.clear();
        problem = path + ": cannot be read";
        return RecoveryRead::Untrusted;
    }
    return RecoveryRead::Read;
}

bool PosixRecoveryStore::Write(std::string_view name, std::string_view bytes,
                               std::string& problem) {
    if (!IsRecoveryName(name)) {
        problem = "not a record name: " + std::string(name);
        return false;
    }
    Folder folder = CheckFolder(problem);
    if (folder == Folder::Missing) {
        std::error_code ec;
        std::filesystem::create_directories(folder_.parent_path(), ec);
        if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
            problem = "cannot make " + folder_.string() + ": " + Errno();
            return false;
        }
        // The new folder must survive a power cut as well as the record in it.
        Descriptor parent(
            ::open(folder_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent.Valid()) {
            ::fsync(parent.Get());
        }
        folder = CheckFolder(problem);
    }
    if (folder != Folder::Usable) {
        if (problem.empty()) {
            problem = "cannot make " + folder_.string();
        }
        return false;
    }
    const std::string path = (folder_ / std::string(name)).string();
    if (!ReplacePrivateFileDurably(path, bytes)) {
        problem = "cannot write " + path + ": " + Errno();
        return false;
    }
    return true;
}

bool PosixRecoveryStore::Remove(std::string_view name, std::string& problem) {
    if (!IsRecoveryName(name)) {
        problem = "not a record name: " + std::string(name);
        return false;
    }
    switch (CheckFolder(problem)) {
    case Folder::Missing:
        return true;
    case Folder::Refused:
        return false;
    case Folder::Usable:
        break;
    }
    const std::string path = (folder_ / std::string(name)).string();
    if (!RemoveFileDurably(path)) {
        problem = "cannot remove " + path + ": " + Errno();
        return false;
    }
    return true;
}

bool PosixRecoveryStore::Rename(std::string_view name, std::string_view newName,
                                std::string& problem) {
    if (!IsRecoveryName(name) || !IsRecoveryName(newName)) {
        problem = "not a record name: " + std::string(IsRecoveryName(name) ? newName : name);
        return false;
    }
    if (CheckFolder(problem) != Folder::Usable) {
        if (problem.empty()) {
            problem = folder_.string() + " does not exist";
        }
        return false;
    }
    const std::string from = (folder_ / std::string(name)).string();
    const std::string to = (folder_ / std::string(newName)).string();
    if (!RenameFileDurably(from, to)) {
        problem = "cannot rename " + from + " to " + to + ": " + Errno();
        return false;
    }
    return true;
}

std::vector<std::string> PosixRecoveryStore::List() {
    std::vector<std::string> names;
    std::string problem;
    if (CheckFolder(problem) != Folder::Usable) {
        return names;
    }
    DIR* dir = ::opendir(folder_.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (IsRecoveryName(name) && name.ends_with(kRecoveryRecordSuffix)) {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace nimbrel::linux_platform
