#pragma once
// Whether a device holds a file system in use: every block device that depends on it, at any
// depth, against the mount table and the swap areas. Depending means: a disk or partition below
// it in sysfs (SCSI/ATA disks, NVMe namespaces), a namespace of an NVMe subsystem one of its
// controllers belongs to (native multipath), and whatever is stacked on those through holders
// (device mapper, software RAID).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::linux_platform {

inline constexpr std::string_view kDefaultMountInfo = "/proc/self/mountinfo";
inline constexpr std::string_view kDefaultSwaps = "/proc/swaps";

struct BlockDevice {
    std::string name;   // "sda1", "nvme0n1", "dm-0"
    std::string alias;  // a device-mapper name ("vg-root"), else empty
    std::string number; // "8:1"
};

struct MountTables {
    std::filesystem::path mountInfo{kDefaultMountInfo};
    std::filesystem::path swaps{kDefaultSwaps};
};

struct MountCheck {
    enum class State { Free, Mounted, Unknown } state = State::Unknown;
    std::string detail; // what is mounted where, or why it cannot be told
};

// The block devices that depend on a sysfs device directory, at any depth.
std::vector<BlockDevice> BlockDevicesBelow(const std::filesystem::path& sysfsRoot,
                                           const std::filesystem::path& deviceDir);

// The fields of one mountinfo line: the kernel separates them by single spaces and writes
// spaces, tabs, line feeds and backslashes inside a field as octal escapes ("\040").
std::vector<std::string_view> SplitMountFields(std::string_view line);
std::string UnescapeMountField(std::string_view text);

// The first use of one of blocks in a mountinfo table or a swap list (its heading line first);
// nullopt when there is none.
std::optional<MountCheck> FindMountIn(std::string_view mountInfo,
                                      const std::vector<BlockDevice>& blocks);
std::optional<MountCheck> FindSwapIn(std::string_view swaps,
                                     const std::vector<BlockDevice>& blocks);

MountCheck CheckMounted(const std::filesystem::path& sysfsRoot,
                        const std::filesystem::path& deviceDir, const MountTables& tables);

} // namespace nimbrel::linux_platform
