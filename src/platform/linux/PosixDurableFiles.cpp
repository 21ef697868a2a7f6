#include "platform/DurableFiles.h"
#include "platform/linux/Descriptor.h"
#include "platform/linux/StaleTemporaries.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Makes a rename or a new name in the directory survive a power cut. Some file systems cannot
// sync a directory at all; the change itself is already made by then.
void SyncDirectory(const std::string& directory) {
    Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) {
        ::fsync(dir.Get());
    }
}

std::string BaseNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "<name>.tmp" or "<name>.tmp.<8 lower-case hex digits>", as CreateTemporaryBeside names them.
bool IsTemporaryOf(std::string_view entry, std::string_view base) {
    if (base.empty() || !entry.starts_with(base) ||
        !entry.substr(base.size()).starts_with(".tmp")) {
        return false;
    }
    const std::string_view rest = entry.substr(base.size() + 4);
    if (rest.empty()) {
        return true;
    }
    if (rest.size() != 9 || rest[0] != '.') {
        return false;
    }
    for (const char c : rest.substr(1)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// A kill between creating a temporary file and its rename leaves it behind; without this,
// every such kill would leave one more.
void RemoveStaleTemporariesOf(const std::string& path) {
    Descriptor dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) {
        return;
    }
    const std::string base = BaseNameOf(path);
    linux_platform::RemoveStaleTemporaries(
        dir.Get(), [&base](std::string_view name) { return IsTemporaryOf(name, base); });
}

// Never opens an existing name, so a link planted there is never written through.
int CreateExclusive(const std::string& path, int extraFlags, mode_t mode = 0666) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | extraFlags,
                  mode);
}

// "<path>.tmp" first; when that name is taken (another run, a stale file, a planted link),
// names with a random suffix.
int CreateTemporaryBeside(const std::string& path, std::string& temporary, mode_t mode = 0666) {
    constexpr int kAttempts = 64;
    std::random_device entropy;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        temporary = path + ".tmp";
        if (attempt > 0) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(entropy()));
            temporary += suffix;
        }
        const int fd = CreateExclusive(temporary, 0, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

class PosixReplacement final : public DurableReplacement {
  public:
    PosixReplacement(int fd, std::string temporary, std::string path)
        : fd_(fd), temporary_(std::move(temporary)), path_(std::move(path)) {}
    ~PosixReplacement() override {
        if (!committed_) {
            fd_.Close();
            ::unlink(temporary_.c_str());
        }
    }
    PosixReplacement(const PosixReplacement&) = delete;
    PosixReplacement& operator=(const PosixReplacement&) = delete;

    bool Append(std::string_view bytes) override {
        return fd_.Valid() && WriteAll(fd_.Get(), bytes) && ::fdatasync(fd_.Get()) == 0;
    }
    bool Commit() override {
        if (committed_ || !fd_.Valid()) {
            return false;
        }
        const bool synced = ::fsync(fd_.Get()) == 0;
        if (!fd_.Close() || !synced || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
            return false;
        }
        committed_ = true;
        SyncDirectory(DirectoryOf(path_));
        return true;
    }

  private:
    Descriptor fd_;
    std::string temporary_;
    std::string path_;
    bool committed_ = false;
};

class PosixDurableFile final : public DurableFile {
  public:
    explicit PosixDurableFile(int fd) : fd_(fd) {}
    bool Append(std::string_view bytes) override {
        return WriteAll(fd_.Get(), bytes) && ::fdatasync(fd_.Get()) == 0;
    }

  private:
    Descriptor fd_;
};

// exactMode: the file gets mode whatever the umask (a private file must stay readable and
// writable by its owner); otherwise the umask applies as to any new file.
bool ReplaceWithMode(std::string_view pathText, std::string_view bytes, mode_t mode,
                     bool exactMode) {
    const std::string path(pathText);
    RemoveStaleTemporariesOf(path);
    std::string temporary;
    Descriptor file(CreateTemporaryBeside(path, temporary, mode));
    if (!file.Valid()) {
        return false;
    }
    const bool written = (!exactMode || ::fchmod(file.Get(), mode) == 0) &&
                         WriteAll(file.Get(), bytes) && ::fsync(file.Get()) == 0;
    if (!file.Close() || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncDirectory(DirectoryOf(path));
    return true;
}

} // namespace

bool ReplaceFileDurably(std::string_view path, std::string_view bytes) {
    return ReplaceWithMode(path, bytes, 0666, false);
}

bool ProbeReplaceFileDurably(std::string_view pathText, std::string& problem) {
    const std::string path(pathText);
    struct stat existing {};
    if (path.empty() || path.back() == '/' ||
        (::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))) {
        problem = path + ": is a directory";
        return false;
    }
    std::string temporary;
    const int fd = CreateTemporaryBeside(path, temporary);
    if (fd < 0) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(temporary.c_str());
    return true;
}

std::unique_ptr<DurableReplacement> BeginDurableReplacement(std::string_view pathText) {
    const std::string path(pathText);
    struct stat existing {};
    if (path.empty() || (::lstat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))) {
        return nullptr;
    }
    RemoveStaleTemporariesOf(path);
    std::string temporary;
    const int fd = CreateTemporaryBeside(path, temporary);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<PosixReplacement>(fd, std::move(temporary), path);
}

std::unique_ptr<DurableFile> CreateDurableFile(std::string_view pathText) {
    const std::string path(pathText);
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode) || ::unlink(path.c_str()) != 0) {
            return nullptr;
        }
    }
    const int fd = CreateExclusive(path, 0);
    if (fd < 0) {
        return nullptr;
    }
    // The new name must survive as well as the lines written under it.
    SyncDirectory(DirectoryOf(path));
    return std::make_unique<PosixDurableFile>(fd);
}

bool ReplacePrivateFileDurably(std::string_view path, std::string_view bytes) {
    // Created with the owner's bits only, so it is never readable by others, not even briefly.
    return ReplaceWithMode(path, bytes, 0600, true);
}

bool RemoveFileDurably(std::string_view pathText) {
    const std::string path(pathText);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return false;
    }
    SyncDirectory(DirectoryOf(path));
    return true;
}

bool RenameFileDurably(std::string_view fromText, std::string_view toText) {
    const std::string from(fromText);
    const std::string to(toText);
    // RENAME_NOREPLACE: a file already at the new name is never replaced.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return false;
    }
    SyncDirectory(DirectoryOf(to));
    return true;
}

NewFileResult CreateNewFileDurably(std::string_view pathText, std::string_view bytes,
                                   std::string& problem) {
    const std::string path(pathText);
    Descriptor file(CreateExclusive(path, 0));
    if (!file.Valid()) {
        if (errno == EEXIST) {
            return NewFileResult::NameTaken;
        }
        problem = "cannot create " + path + ": " + std::strerror(errno);
        return NewFileResult::Failed;
    }
    bool written = WriteAll(file.Get(), bytes) && ::fsync(file.Get()) == 0;
    const int writeError = errno;
    if (!file.Close() && written) {
        written = false;
    }
    if (!written) {
        // A short file under this name must not pass for a whole one.
        problem = "cannot write " + path + ": " + std::strerror(writeError);
        ::unlink(path.c_str());
        return NewFileResult::Failed;
    }
    SyncDirectory(DirectoryOf(path));
    return NewFileResult::Created;
}

} // namespace nimbrel
