#pragma once
// The access library's file calls with chosen ones failing as a kernel would fail them (a
// locked-down kernel's EPERM, EACCES, ENODEV, EIO), counting every call that reaches them.

#include "platform/linux/SysfsFileCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <tuple>
#include <utility>

namespace nimbrel::test {

enum class FileCall { OpenForReading, OpenForWriting, Pread, Pwrite, Map };

class FaultingFileCalls final : public linux_platform::SysfsFileCalls {
  public:
    // Every `call` on a file named `fileName` ("config", "resource0", "lockdown") fails with
    // `error` from now on.
    void Fail(FileCall call, std::string fileName, int error) {
        const std::lock_guard guard(lock_);
        faults_[{call, std::move(fileName)}] = error;
    }
    // Calls made on files named `fileName`, failed ones included.
    int Attempts(FileCall call, const std::string& fileName) const {
        const std::lock_guard guard(lock_);
        const auto it = attempts_.find({call, fileName});
        return it == attempts_.end() ? 0 : it->second;
    }

    int Open(const char* path, int flags) override {
        const std::string name = std::filesystem::path(path).filename().string();
        const FileCall call =
            (flags & O_ACCMODE) == O_RDONLY ? FileCall::OpenForReading : FileCall::OpenForWriting;
        if (Faulted(call, name)) {
            return -1;
        }
        const int fd = SysfsFileCalls::Open(path, flags);
        if (fd >= 0) {
            const std::lock_guard guard(lock_);
            names_[fd] = name;
        }
        return fd;
    }
    ssize_t Pread(int fd, void* buffer, std::size_t size, off_t offset) override {
        return Faulted(FileCall::Pread, NameOf(fd))
                   ? -1
                   : SysfsFileCalls::Pread(fd, buffer, size, offset);
    }
    ssize_t Pwrite(int fd, const void* buffer, std::size_t size, off_t offset) override {
        return Faulted(FileCall::Pwrite, NameOf(fd))
                   ? -1
                   : SysfsFileCalls::Pwrite(fd, buffer, size, offset);
    }
    void* MapShared(std::size_t length, int protection, int fd, off_t offset) override {
        return Faulted(FileCall::Map, NameOf(fd))
                   ? MAP_FAILED
                   : SysfsFileCalls::MapShared(length, protection, fd, offset);
    }

  private:
    using Key = std::pair<FileCall, std::string>;

    std::string NameOf(int fd) const {
        const std::lock_guard guard(lock_);
        const auto it = names_.find(fd);
        return it == names_.end() ? std::string() : it->second;
    }
    // Counts the call; true, with errno set, when it is to fail.
    bool Faulted(FileCall call, const std::string& name) {
        const std::lock_guard guard(lock_);
        ++attempts_[{call, name}];
        const auto it = faults_.find({call, name});
        if (it == faults_.end()) {
            return false;
        }
        errno = it->second;
        return true;
    }

    mutable std::mutex lock_;
    std::map<Key, int> faults_;
    std::map<Key, int> attempts_;
    std::map<int, std::string> names_; // descriptor numbers are reused: the last open counts
};

} // namespace nimbrel::test
