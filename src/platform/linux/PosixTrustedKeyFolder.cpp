#include "platform/linux/PosixTrustedKeyFolder.h"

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

std::string OwnerText(uid_t uid) {
    return uid == 0 ? std::string("root") : "user " + std::to_string(uid);
}

// Empty when st keeps the rules, else why not.
std::string Broken(const struct stat& st, uid_t owner) {
    if (st.st_uid != owner) {
        return "is not owned by " + OwnerText(owner);
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "may be written by group or others (mode 0" + std::to_string((st.st_mode >> 6) & 7) +
               std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) + ")";
    }
    return {};
}

std::vector<std::string> KeyFileNames(int folder) {
    std::vector<std::string> names;
    // The listing gets a descriptor of its own: closedir closes it.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (IsKeyFileName(name)) {
            names.push_back(std::move(name));
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Reads one key file through the folder's descriptor; empty problem when it was read.
std::string ReadKeyFile(int folder, const std::string& name, uid_t owner, std::string& text) {
    Descriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        return errno == ELOOP ? "is a link; links are never followed" : std::strerror(errno);
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return "is not a regular file";
    }
    if (std::string why = Broken(st, owner); !why.empty()) {
        return why;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxTrustedKeyFileBytes) {
        return "is too large for a key";
    }
    text.assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd.Get(), text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            text.clear();
            return "cannot be read";
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

} // namespace

KeyFolderRead PosixTrustedKeyFolder::ReadKeyFiles() const {
    KeyFolderRead read;
    const std::string where = folder_.string();
    Descriptor folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.Valid()) {
        const int error = errno;
        if (error == ENOENT) {
            return read;
        }
        read.present = true;
        struct stat link {};
        // With O_DIRECTORY a link may give ENOTDIR rather than ELOOP.
        if (error == ELOOP || (::lstat(folder_.c_str(), &link) == 0 && S_ISLNK(link.st_mode))) {
            read.folderProblem = where + " is a link; links are never followed";
        } else if (error == ENOTDIR) {
            read.folderProblem = where + " is not a folder";
        } else {
            read.folderProblem = where + ": " + std::strerror(error);
        }
        return read;
    }
    read.present = true;
    struct stat st {};
    if (::fstat(folder.Get(), &st) != 0) {
        read.folderProblem = where + ": " + std::strerror(errno);
        return read;
    }
    if (std::string why = Broken(st, owner_); !why.empty()) {
        read.folderProblem = where + " " + why;
        return read;
    }
    for (const std::string& name : KeyFileNames(folder.Get())) {
        const std::string path = (folder_ / name).string();
        std::string text;
        if (std::string why = ReadKeyFile(folder.Get(), name, owner_, text); !why.empty()) {
            read.refused.push_back(path + ": " + why);
        } else {
            read.files.push_back({path, std::move(text)});
        }
    }
    return read;
}

} // namespace nimbrel::linux_platform
