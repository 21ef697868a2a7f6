/*
 * Keeps registry keys as directories and DWORD values as small files below a root directory.
 * CreateKey walks the key path, making directories as needed, and gives the last descriptor to a
 * LinuxRegistryKey; QueryDword walks the same way without creating anything. Both look names up
 * through FindEntry, so an entry stored in another letter case is still found. SetDword applies
 * the runtime PM side first, then writes a temporary file and renames it over the value, so a
 * reader finds either the old file or the complete new one.
 */
#include "platform/linux/LinuxMachineRegistry.h"

#include "platform/linux/RegistryPath.h"
#include "platform/linux/RegistryValueFile.h"
#include "platform/linux/RuntimePmControl.h"
#include "platform/linux/StaleTemporaries.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel::linux_platform {
namespace {

// The entry of the directory that matches `name` without regard to case, if any.
std::optional<std::string> FindEntry(int dirFd, std::string_view name) {
    // closedir also closes the descriptor it was given, so the listing works on a duplicate and
    // the caller keeps dirFd. Duplicates share one read position, hence the rewind before the
    // scan.
    const int listFd = ::dup(dirFd);
    if (listFd < 0) {
        return std::nullopt;
    }
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return std::nullopt;
    }
    ::rewinddir(dir);
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        if (SameStoredName(entry->d_name, name)) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

int OpenChildDir(int parentFd, const std::string& name, bool create) {
    std::optional<std::string> actual = FindEntry(parentFd, name);
    if (!actual) {
        // EEXIST is accepted because another process may create the directory between the lookup
        // and this call; the open below then uses it.
        if (!create || (::mkdirat(parentFd, name.c_str(), 0755) != 0 && errno != EEXIST)) {
            return -1;
        }
        ::fsync(parentFd);
        actual = name;
    }
    // A link inside the store is never followed.
    return ::openat(parentFd, actual->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The key's directory, or -1.
int OpenKeyDir(const std::filesystem::path& root, std::string_view keyPath, bool create) {
    const auto dirs = KeyPathToDirectories(keyPath);
    if (!dirs) {
        return -1;
    }
    std::error_code ec;
    if (create) {
        std::filesystem::create_directories(root, ec);
    }
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only one descriptor is held at a time: the parent is closed once its child has been opened.
    // A failed child leaves fd at -1, which ends the walk and becomes the result.
    for (const std::string& name : *dirs) {
        if (fd < 0) {
            break;
        }
        const int child = OpenChildDir(fd, name, create);
        ::close(fd);
        fd = child;
    }
    return fd;
}

bool WriteAll(int fd, std::string_view text) {
    // write may take only part of the text, so the loop goes on with the remainder until none is
    // left.
    while (!text.empty()) {
        const ssize_t done = ::write(fd, text.data(), text.size());
        if (done <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

constexpr int kTemporaryNameAttempts = 64;
constexpr std::string_view kTemporaryPrefix = "%tmp-";

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "%tmp-<process id>-<attempt>", as CreateTemporary names them.
bool IsTemporaryName(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix)) {
        return false;
    }
    name.remove_prefix(kTemporaryPrefix.size());
    // For "%tmp-4120-3" the rest is "4120-3": both sides of the dash are digits, so it matches.
    // "%tmp-4120-" does not, as AllDigits refuses empty text.
    const std::size_t dash = name.find('-');
    return dash != std::string_view::npos && AllDigits(name.substr(0, dash)) &&
           AllDigits(name.substr(dash + 1));
}

// A new file of its own in the key's directory. Created exclusively, so whatever already
// stands at a name (a planted link included) is never opened or written through.
int CreateTemporary(int dirFd, std::string& name) {
    // A kill between creating a temporary file and its rename leaves it behind; the next
    // write to the key clears it.
    RemoveStaleTemporaries(dirFd, IsTemporaryName);
    // Escaped names never hold "%t": a temporary file cannot clash with a key or value.
    const std::string stem = std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-";
    // Only a taken name moves on to the next number, from 0 to 63; any other error is returned at
    // once, since another name would not help.
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        name = stem + std::to_string(attempt);
        const int fd = ::openat(dirFd, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// An open key that owns its directory descriptor from construction to destruction. Copying is
// deleted because two copies would close the same descriptor twice.
class LinuxRegistryKey final : public RegistryKey {
  public:
    LinuxRegistryKey(int dirFd, std::string_view keyPath, std::filesystem::path sysfsRoot)
        : dirFd_(dirFd), keyPath_(keyPath), sysfsRoot_(std::move(sysfsRoot)) {}
    ~LinuxRegistryKey() override { ::close(dirFd_); }
    LinuxRegistryKey(const LinuxRegistryKey&) = delete;
    LinuxRegistryKey& operator=(const LinuxRegistryKey&) = delete;

    bool SetDword(std::string_view valueName, std::uint32_t data) override {
        const std::optional<std::string> fileName = ValueFileName(valueName);
        if (!fileName) {
            return false;
        }
        // This comes before the store is touched, so a setting that fails to apply leaves the old
        // value file in place.
        if (ApplyRuntimePmValue(sysfsRoot_, SplitKeyPath(keyPath_), valueName, data) ==
            RuntimePmApply::Failed) {
            return false;
        }
        // An existing file keeps its spelling: writing "foo" where "Foo" is stored replaces "Foo"
        // and does not add a second file for the same value.
        const std::string target = FindEntry(dirFd_, *fileName).value_or(*fileName);
        const std::string text = FormatDwordValueFile(data);

        std::string temp;
        const int fd = CreateTemporary(dirFd_, temp);
        if (fd < 0) {
            return false;
        }
        // The data is synced before the rename; otherwise a crash could leave the value's name on
        // a file whose contents never reached the disk.
        const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
        const bool closed = ::close(fd) == 0;
        if (!written || !closed || ::renameat(dirFd_, temp.c_str(), dirFd_, target.c_str()) != 0) {
            ::unlinkat(dirFd_, temp.c_str(), 0);
            return false;
        }
        return true;
    }

    // SetDword has already synced the contents; the directory is synced here so that the renames
    // last too.
    void Flush() override { ::fsync(dirFd_); }

  private:
    int dirFd_;
    std::string keyPath_;
    std::filesystem::path sysfsRoot_;
};

} // namespace

std::unique_ptr<RegistryKey> LinuxMachineRegistry::CreateKey(std::string_view keyPath) {
    const int fd = OpenKeyDir(options_.root, keyPath, true);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<LinuxRegistryKey>(fd, keyPath, options_.sysfsRoot);
}

std::optional<std::uint32_t> LinuxMachineRegistry::QueryDword(std::string_view keyPath,
                                                              std::string_view valueName) const {
    const std::optional<std::string> fileName = ValueFileName(valueName);
    // A bad value name and a missing key both end as -1 here, and so as "no value"; passing false
    // keeps a query from creating directories.
    const int dirFd = fileName ? OpenKeyDir(options_.root, keyPath, false) : -1;
    if (dirFd < 0) {
        return std::nullopt;
    }
    const std::optional<std::string> actual = FindEntry(dirFd, *fileName);
    const int fd =
        actual ? ::openat(dirFd, actual->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    ::close(dirFd);
    if (fd < 0) {
        return std::nullopt;
    }
    char text[64] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    // A failed read hands the parser empty text, just as an empty file does.
    return ParseDwordValueFile(std::string_view(text, got > 0 ? static_cast<std::size_t>(got) : 0));
}

} // namespace nimbrel::linux_platform
