#include "platform/RegularFile.h"
#include "platform/linux/Descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <new>
#include <stdexcept>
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
    const auto length = static_cast<std::uint64_t>(info.st_size);
    if (length > limit) {
        return FileReadResult::TooLarge;
    }
    if (length > std::numeric_limits<std::size_t>::max()) {
        return FileReadResult::NoMemory;
    }
    try {
        data.assign(static_cast<std::size_t>(length), 0);
    } catch (const std::bad_alloc&) {
        return FileReadResult::NoMemory;
    } catch (const std::length_error&) {
        return FileReadResult::NoMemory;
    }
    if (!ReadExactly(fd.Get(), data.data(), data.size())) {
        data.clear();
        return FileReadResult::NotReadable;
    }
    return FileReadResult::Read;
}

} // namespace nimbrel
