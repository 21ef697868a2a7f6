/*
 * Matching names are collected first and removed in a second pass, so the folder does not change
 * while it is being listed. A failure ends the run or skips the entry without a report.
 */
#include "platform/linux/StaleTemporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nimbrel::linux_platform {

void RemoveStaleTemporaries(int dirFd, const std::function<bool(std::string_view name)>& ours) {
    // closedir also closes the descriptor given to fdopendir, so it gets a duplicate and the
    // caller's dirFd stays open.
    const int listFd = ::dup(dirFd);
    if (listFd < 0) {
        return;
    }
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return;
    }
    ::rewinddir(dir);
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(dir)) {
        if (ours(entry->d_name)) {
            candidates.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    const std::time_t now = std::time(nullptr);
    // A file exactly 60 seconds old stays, as does one dated in the future.
    for (const std::string& name : candidates) {
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_nlink != 1 || st.st_uid != ::geteuid() ||
            now - st.st_mtime <= kStaleTemporarySeconds) {
            continue;
        }
        // Should the name have become a link since, unlinkat removes the link itself.
        ::unlinkat(dirFd, name.c_str(), 0);
    }
}

} // namespace nimbrel::linux_platform
