#pragma once
// Whether a device holds a mounted file system: the block devices below it in sysfs (disks,
// partitions and whatever is stacked on them through holders) against the mount table.

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::linux_platform {

inline constexpr std::string_view kDefaultMountInfo = "/proc/self/mountinfo";

struct BlockDevice {
    std::string name;   // "sda1", "dm-0"
    std::string alias;  // a device-mapper name ("vg-root"), else empty
    std::string number; // "8:1"
};

struct MountCheck {
    enum class State { Free, Mounted, Unknown } state = State::Unknown;
    std::string detail; // what is mounted where, or why it cannot be told
};

// Block devices below a sysfs device directory, and those holding them.
std::vector<BlockDevice> BlockDevicesBelow(const std::filesystem::path& deviceDir);

MountCheck CheckMounted(const std::filesystem::path& deviceDir,
                        const std::filesystem::path& mountInfo);

} // namespace nimbrel::linux_platform
