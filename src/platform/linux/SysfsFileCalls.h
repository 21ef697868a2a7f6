#pragma once
// The system calls the access library makes on sysfs files. A fake tree cannot refuse a write
// the way a locked-down kernel does, so tests put a subclass here that fails chosen calls with
// the error the kernel would give; everyone else uses these, the real calls.

#include <cstddef>
#include <sys/types.h>

namespace nimbrel::linux_platform {

class SysfsFileCalls {
  public:
    virtual ~SysfsFileCalls() = default;
    // As open(2), pread(2), pwrite(2) and a shared mmap(2): -1 (or MAP_FAILED) with errno set.
    virtual int Open(const char* path, int flags);
    virtual ssize_t Pread(int fd, void* buffer, std::size_t size, off_t offset);
    virtual ssize_t Pwrite(int fd, const void* buffer, std::size_t size, off_t offset);
    virtual void* MapShared(std::size_t length, int protection, int fd, off_t offset);
};

} // namespace nimbrel::linux_platform
