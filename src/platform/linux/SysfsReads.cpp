#include "platform/linux/SysfsReads.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace nimbrel::linux_platform {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

class FdCloser {
  public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() { ::close(fd_); }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

  private:
    int fd_;
};

} // namespace

std::optional<std::string> ReadSysfsText(SysfsFileCalls& calls, const std::filesystem::path& file) {
    const int fd = calls.Open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    const FdCloser closer(fd);
    std::string text(kMaxSysfsText + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n =
            calls.Pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxSysfsText) {
        return std::nullopt;
    }
    text.resize(got);
    return text;
}

std::optional<std::vector<DirectoryEntry>> ReadDirectoryEntries(SysfsFileCalls& calls,
                                                                const std::filesystem::path& dir) {
    const int fd = calls.Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    const std::unique_ptr<DIR, DirCloser> stream(::fdopendir(fd));
    if (!stream) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return std::nullopt;
            }
            return entries;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        entries.push_back({std::string(name), static_cast<std::uint64_t>(entry->d_ino)});
    }
}

} // namespace nimbrel::linux_platform
