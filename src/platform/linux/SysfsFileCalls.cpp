#include "platform/linux/SysfsFileCalls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace nimbrel::linux_platform {

int SysfsFileCalls::Open(const char* path, int flags) {
    return ::open(path, flags);
}

ssize_t SysfsFileCalls::Pread(int fd, void* buffer, std::size_t size, off_t offset) {
    return ::pread(fd, buffer, size, offset);
}

ssize_t SysfsFileCalls::Pwrite(int fd, const void* buffer, std::size_t size, off_t offset) {
    return ::pwrite(fd, buffer, size, offset);
}

void* SysfsFileCalls::MapShared(std::size_t length, int protection, int fd, off_t offset) {
    return ::mmap(nullptr, length, protection, MAP_SHARED, fd, offset);
}

} // namespace nimbrel::linux_platform
