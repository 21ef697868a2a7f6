#include "platform/RegularFile.h"

#include "platform/ReadFileOfLength.h"
#include "platform/linux/Descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel {
namespace {

bool ReadExactly(int fd, std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t got = ::read(fd, data, length);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return false; // the file shrank
        }
        data += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

FileReadResult ReadRegularFile(std::string_view pathText, std::uint64_t limit,
                               std::vector<std::uint8_t>& data) {
    const std::string path(pathText);
    // Devices are not even opened: opening one can wait or have effects of its own.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return FileReadResult::NotReadable;
    }
    // Non-blocking, so that a FIFO swapped in after the check cannot hold the open.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size < 0) {
        return FileReadResult::NotReadable;
    }
    return ReadFileOfLength(static_cast<std::uint64_t>(info.st_size), limit, data,
                            [&](std::uint8_t* bytes, std::size_t count) {
                                return ReadExactly(fd.Get(), bytes, count);
                            });
}

} // namespace nimbrel
