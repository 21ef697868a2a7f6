#pragma once
// Small sysfs files and directories read through SysfsFileCalls, one open each.

#include "platform/linux/SysfsFileCalls.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::linux_platform {

// A sysfs attribute holds at most a page; anything longer is not one.
inline constexpr std::size_t kMaxSysfsText = 8192;

struct DirectoryEntry {
    std::string name;
    std::uint64_t inode = 0; // as the directory lists it
};

// The whole file; nullopt when it cannot be opened or read, or is longer than kMaxSysfsText.
std::optional<std::string> ReadSysfsText(SysfsFileCalls& calls, const std::filesystem::path& file);

// The directory's entries but "." and "..", in the order listed; nullopt when it cannot be read.
std::optional<std::vector<DirectoryEntry>> ReadDirectoryEntries(SysfsFileCalls& calls,
                                                                const std::filesystem::path& dir);

} // namespace nimbrel::linux_platform
