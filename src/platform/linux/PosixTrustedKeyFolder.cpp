#include "platform/linux/PosixTrustedKeyFolder.h"

#include "platform/linux/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel::linux_platform {
namespace {

std::string OwnerText(uid_t uid) {
    return uid == 0 ? std::string("root") : "user " + std::to_string(uid);
}

std::string ModeText(mode_t mode) {
    return "mode " + std::string(mode & S_ISVTX ? "1" : "0") + std::to_string((mode >> 6) & 7) +
           std::to_string((mode >> 3) & 7) + std::to_string(mode & 7);
}

// Empty when st keeps the rules, else why not.
std::string Broken(const struct stat& st, uid_t owner) {
    if (st.st_uid != owner) {
        return "is not owned by " + OwnerText(owner);
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "may be written by group or others (" + ModeText(st.st_mode) + ")";
    }
    return {};
}

// The same for a folder above the keys: root's or the keys' owner's, and writable by others only
// with the sticky bit, which keeps each of them to entries of their own.
std::string BrokenAbove(const struct stat& st, uid_t owner) {
    if (!S_ISDIR(st.st_mode)) {
        return "is not a folder";
    }
    if (st.st_uid != 0 && st.st_uid != owner) {
        return "is owned by " + OwnerText(st.st_uid) + ", not by root" +
               (owner == 0 ? std::string() : " or " + OwnerText(owner)) +
               ", so the trusted keys below it could be moved away";
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
        return "may be written by group or others without the sticky bit (" + ModeText(st.st_mode) +
               "), so the trusted keys below it could be moved away";
    }
    return {};
}

// Why a folder on the way could not be opened; empty when it is missing.
std::string OpenProblem(int error, const std::filesystem::path& path) {
    if (error == ENOENT) {
        return {};
    }
    struct stat link {};
    // With O_DIRECTORY a link may give ENOTDIR rather than ELOOP.
    if (error == ELOOP || (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))) {
        return path.string() + " is a link; links are never followed";
    }
    if (error == ENOTDIR) {
        return path.string() + " is not a folder";
    }
    return path.string() + ": " + std::strerror(error);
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
    const std::filesystem::path top = top_.lexically_normal();
    const std::filesystem::path below = folder_.lexically_normal().lexically_relative(top);
    if (!folder_.is_absolute() || !top.is_absolute() || below.empty() || *below.begin() == "..") {
        read.present = true;
        read.folderProblem = folder_.string() + " is not a full path inside " + top_.string();
        return read;
    }
    std::vector<std::string> names;
    for (const std::filesystem::path& part : below) {
        if (part != ".") {
            names.push_back(part.string());
        }
    }
    // Down from the top one folder at a time, each opened through the one above it, so what is
    // judged is what the keys are then read from.
    int openError = 0;
    const auto opened = [&openError](int fd) {
        openError = errno;
        return std::make_unique<Descriptor>(fd);
    };
    std::filesystem::path at = top;
    auto folder = opened(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    for (std::size_t level = 0;; ++level) {
        if (!folder->Valid()) {
            read.folderProblem = OpenProblem(openError, at);
            // A missing folder below guarded ones was never put there, or taken away by its
            // owner: no keys.
            read.present = !read.folderProblem.empty();
            return read;
        }
        struct stat st {};
        if (::fstat(folder->Get(), &st) != 0) {
            read.present = true;
            read.folderProblem = at.string() + ": " + std::strerror(errno);
            return read;
        }
        const bool keys = level == names.size();
        if (std::string why = keys ? Broken(st, owner_) : BrokenAbove(st, owner_); !why.empty()) {
            read.present = true;
            read.folderProblem = at.string() + " " + why;
            return read;
        }
        if (keys) {
            break;
        }
        at /= names[level];
        auto next = opened(::openat(folder->Get(), names[level].c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        folder = std::move(next);
    }
    read.present = true;
    for (const std::string& name : KeyFileNames(folder->Get())) {
        const std::string path = (folder_ / name).string();
        std::string text;
        if (std::string why = ReadKeyFile(folder->Get(), name, owner_, text); !why.empty()) {
            read.refused.push_back(path + ": " + why);
        } else {
            read.files.push_back({path, std::move(text)});
        }
    }
    return read;
}

} // namespace nimbrel::linux_platform
