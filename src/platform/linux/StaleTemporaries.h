#pragma once
// Temporary files a killed run left behind in a folder: removed when they are surely ours and
// surely abandoned.

#include <ctime>
#include <functional>
#include <string_view>

namespace nimbrel::linux_platform {

// A run writes its temporary file within seconds; one older than this was abandoned.
inline constexpr std::time_t kStaleTemporarySeconds = 60;

// Removes the entries of the open directory dirFd whose name `ours` accepts and that are
// regular files with no other name (links are never followed), owned by the effective user and last
// modified more than a minute ago. Anything else is left alone.
void RemoveStaleTemporaries(int dirFd, const std::function<bool(std::string_view name)>& ours);

} // namespace nimbrel::linux_platform
