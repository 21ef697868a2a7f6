/*
 * Gives the recovery store its file system calls: judging and making the folder, reading one
 * record and listing names. Ownership and mode decide whether a folder or record is accepted, and
 * links are refused in both places. Each refusal leaves its reason in problem, while a missing
 * folder or record is a separate result with no reason set.
 */
#include "platform/linux/PosixRecoveryStore.h"

#include "platform/DurableFiles.h"
#include "platform/linux/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel::linux_platform {
namespace {

std::string Errno() {
    return std::strerror(errno);
}

// Owned by the running user and writable by nobody else.
bool OwnedAndPrivate(const struct stat& st) {
    // Read bits for others do not matter: 0755 passes, 0775 does not.
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Loops because read may return fewer bytes than asked. An end of file before length is a failure
// and leaves bytes padded with NULs; a length of zero succeeds without reading.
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

PosixRecoveryStore::Folder PosixRecoveryStore::CheckFolder(std::string& problem) const {
    struct stat st {};
    // lstat looks at the name itself; stat would report a link's target and the link test below
    // could never match.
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

bool PosixRecoveryStore::MakeFolder(std::string& problem) const {
    std::error_code ec;
    // The error code is not looked at: if a parent could not be made, the mkdir below fails and
    // reports why.
    std::filesystem::create_directories(folder_.parent_path(), ec);
    if (::mkdir(folder_.c_str(), 0700) != 0) {
        // A folder that already exists counts as success and keeps its mode; judging it is
        // CheckFolder's part.
        if (errno != EEXIST) {
            problem = "cannot make " + folder_.string() + ": " + Errno();
            return false;
        }
    } else if (::chmod(folder_.c_str(), 0700) != 0) {
        // The umask may have taken the owner's write bit: records could not be added then.
        problem = "cannot set the mode of " + folder_.string() + ": " + Errno();
        return false;
    }
    // The new folder must survive a power cut as well as the record in it.
    Descriptor parent(::open(folder_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed sync is not reported, as the folder itself has been made by then.
    if (parent.Valid()) {
        ::fsync(parent.Get());
    }
    return true;
}

RecoveryRead PosixRecoveryStore::ReadRecord(const std::string& path, std::string& bytes,
                                            std::string& problem) const {
    // Non-blocking: a FIFO planted at the name must not hold the run up.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        if (errno == ENOENT) {
            return RecoveryRead::Missing;
        }
        // With O_NOFOLLOW, a link as the last path component makes open fail with ELOOP.
        problem =
            errno == ELOOP ? path + " is a link; links are never followed" : path + ": " + Errno();
        return RecoveryRead::Untrusted;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the checks and the read concern the same file
    // even if the name is replaced meanwhile.
    if (::fstat(fd.Get(), &st) != 0) {
        problem = path + ": " + Errno();
        return RecoveryRead::Untrusted;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = path + " is not a regular file";
        return RecoveryRead::Untrusted;
    }
    if (st.st_uid != ::geteuid()) {
        problem = path + " is not owned by the running user";
        return RecoveryRead::Untrusted;
    }
    // Any mode nobody else can write: a record made under a tight umask reads as 0400.
    if (!OwnedAndPrivate(st)) {
        // Each group of three mode bits becomes one octal digit, so 0664 is shown as "mode 0664".
        problem = path + " may be written by others (mode 0" +
                  std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
                  std::to_string(st.st_mode & 7) + ")";
        return RecoveryRead::Untrusted;
    }
    // Checked before ReadExactly, which allocates the full length up front.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxRecordBytes) {
        problem = path + " is too large for a record";
        return RecoveryRead::Untrusted;
    }
    if (!ReadExactly(fd.Get(), bytes, static_cast<std::size_t>(st.st_size))) {
        // Drops the partly filled buffer, so a failed read hands on no half record.
        bytes.clear();
        problem = path + ": cannot be read";
        return RecoveryRead::Untrusted;
    }
    return RecoveryRead::Read;
}

// Names come unsorted and unfiltered, "." and ".." included. A folder that cannot be opened gives
// an empty list, not an error.
std::vector<std::string> PosixRecoveryStore::FileNames() const {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder_.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// Call it right after the failed system call, before anything else can change errno.
std::string PosixRecoveryStore::WithSystemReason(const std::string& what) const {
    return what + ": " + Errno();
}

} // namespace nimbrel::linux_platform
