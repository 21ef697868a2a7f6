/*
 * Finds out whether storage belonging to a device is mounted or used as swap. CheckMounted reads
 * both system tables, has BlockDevicesBelow collect the disks, partitions and stacked devices that
 * sysfs shows for the device, and passes them to FindMountIn and then FindSwapIn, which match
 * table lines by device number or name. The first match ends the search. A table that cannot be
 * read gives Unknown and not Free, so a failed look is kept apart from an unused device.
 */
#include "platform/linux/MountedDevices.h"
#include "platform/linux/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <set>
#include <utility>

namespace nimbrel::linux_platform {
namespace fs = std::filesystem;
namespace {

// Bounds the recursion through holders: the starting device has depth 0, and one at depth 17 is no
// longer added.
constexpr int kMaxHolderDepth = 16;

// A missing or unreadable file gives an empty string. AddBlockDevice relies on that for devices
// without a number or a device mapper name.
std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool IsInside(const fs::path& path, const fs::path& dir) {
    // Compares whole path components, so "/a/bc" is not inside "/a/b", while a path is inside
    // itself. Both paths must be canonical for the answer to mean anything.
    const auto [end, rest] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
    return end == dir.end();
}

// The canonical paths of every block device sysfs lists.
std::set<fs::path> ListedBlockDevices(const fs::path& sysfsRoot) {
    std::set<fs::path> listed;
    std::error_code ec;
    for (fs::directory_iterator it(sysfsRoot / "class" / "block", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code linkEc;
        // The entries are links into the device tree. Resolving them lets the set be compared with
        // the real directories that the walks visit.
        const fs::path real = fs::canonical(it->path(), linkEc);
        if (!linkEc) {
            listed.insert(real);
        }
    }
    return listed;
}

void AddBlockDevice(const fs::path& dir, std::vector<BlockDevice>& out, std::set<fs::path>& seen,
                    int depth) {
    std::error_code ec;
    const fs::path real = fs::canonical(dir, ec);
    // seen spans all walks, so a device reached twice, such as a RAID array over two partitions of
    // one disk, is listed once. The set is touched last: a device refused for its depth is not
    // marked as seen.
    if (ec || depth > kMaxHolderDepth || !seen.insert(real).second) {
        return;
    }
    const std::string number = FirstLine(real / "dev");
    // Without a number there is nothing to compare with the mount table; the directory is skipped
    // and its holders are not followed.
    if (number.empty()) {
        return;
    }
    out.push_back({real.filename().string(), FirstLine(real / "dm" / "name"), number});
    // Devices stacked on this one (device mapper, software RAID) count as well.
    for (fs::directory_iterator it(real / "holders", ec), end; !ec && it != end; it.increment(ec)) {
        // If sda2 carries a volume dm-0 with the alias "vg-root", a mount of /dev/mapper/vg-root
        // thereby counts as use of the disk.
        AddBlockDevice(it->path(), out, seen, depth + 1);
    }
}

// A directory below root that is a disk or a partition: listed as a block device, somewhere
// below a "block" directory, or a partition.
bool IsBlockDeviceDir(const fs::path& root, const fs::path& dir, const std::set<fs::path>& listed) {
    std::error_code ec;
    // Needed but not enough: character devices have a "dev" file as well, hence the further tests.
    if (!fs::is_regular_file(dir / "dev", ec)) {
        return false;
    }
    if (listed.contains(dir) || fs::is_regular_file(dir / "partition", ec)) {
        return true;
    }
    const fs::path relative = dir.lexically_relative(root);
    // Only components below root count, and "block" must have something after it:
    // "host0/block/sda" qualifies, "host0/block" does not. For root itself the relative path is
    // "." and the answer is false.
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        if (*part == "block" && std::next(part) != relative.end()) {
            return true;
        }
    }
    return false;
}

// Every block device inside root, links not followed (sysfs links lead back up the tree).
void AddBlockDevicesInside(const fs::path& root, const std::set<fs::path>& listed,
                           std::vector<BlockDevice>& out, std::set<fs::path>& seen) {
    std::error_code ec;
    // The iterator below yields only what lies inside root, so root needs its own test.
    if (IsBlockDeviceDir(root, root, listed)) {
        AddBlockDevice(root, out, seen, 0);
    }
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        std::error_code entryEc;
        // The link test is necessary because is_directory follows links and would accept one that
        // points to a directory.
        if (it->is_symlink(entryEc) || !it->is_directory(entryEc)) {
            continue;
        }
        if (IsBlockDeviceDir(root, it->path(), listed)) {
            AddBlockDevice(it->path(), out, seen, 0);
        }
    }
}

// Whether any link directly inside dir resolves into target.
bool LinksInto(const fs::path& dir, const fs::path& target) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkEc;
        if (!it->is_symlink(linkEc)) {
            continue;
        }
        const fs::path real = fs::canonical(it->path(), linkEc);
        if (!linkEc && IsInside(real, target)) {
            return true;
        }
    }
    return false;
}

// NVMe subsystems (native multipath) one of the device's controllers belongs to: the
// subsystem links to the controller, or the controller links to the subsystem.
std::vector<fs::path> NvmeSubsystemsOf(const fs::path& sysfsRoot, const fs::path& device) {
    std::vector<fs::path> found;
    std::error_code ec;
    const fs::path subsystems =
        fs::canonical(sysfsRoot / "devices" / "virtual" / "nvme-subsystem", ec);
    // Having no such directory is normal where no NVMe subsystem exists; the result is then empty.
    if (ec) {
        return found;
    }
    for (fs::directory_iterator it(subsystems, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryEc;
        if (it->is_symlink(entryEc) || !it->is_directory(entryEc)) {
            continue;
        }
        const fs::path subsystem = it->path();
        // The cheap direction comes first. The walk through the whole device below runs only while
        // member is false, and stops at the first link that leads back to this subsystem.
        bool member = LinksInto(subsystem, device);
        for (fs::recursive_directory_iterator
                 below(device, fs::directory_options::skip_permission_denied, entryEc),
             last;
             !member && !entryEc && below != last; below.increment(entryEc)) {
            std::error_code linkEc;
            if (below->is_symlink(linkEc) && below->path().filename() == "subsystem") {
                const fs::path real = fs::canonical(below->path(), linkEc);
                member = !linkEc && real == subsystem;
            }
        }
        if (member) {
            found.push_back(subsystem);
        }
    }
    return found;
}

// The block device a /dev path names ("/dev/sda1", "/dev/mapper/vg-root"), if any of ours.
const BlockDevice* NamedBy(std::string_view source, const std::vector<BlockDevice>& blocks) {
    if (!source.starts_with("/dev/")) {
        return nullptr;
    }
    const std::string name = fs::path(source).filename().string();
    for (const BlockDevice& block : blocks) {
        // The test for an empty alias matters for a source of "/dev/", whose file name is empty
        // and would otherwise match every device without an alias.
        if (name == block.name || (!block.alias.empty() && name == block.alias)) {
            return &block;
        }
    }
    return nullptr;
}

// The lines of a table, without their line feeds.
template <class F> void ForEachLine(std::string_view text, F&& f) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (!f(text.substr(0, end)) || end == std::string_view::npos) {
            return;
        }
        text.remove_prefix(end + 1);
    }
}

// The whole of a /proc table (its files show no length); nullopt when it cannot be read.
std::optional<std::string> ReadTable(const fs::path& file) {
    // 64 MiB. A longer table counts as unreadable and is not cut short, since the lost part could
    // hold the very mount looked for.
    constexpr std::size_t kLimit = 64u << 20;
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
        return std::nullopt;
    }
    std::string text;
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // The negative case is tested first, so the cast sees only real byte counts.
        if (got < 0 || text.size() + static_cast<std::size_t>(got) > kLimit) {
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

} // namespace

// Each single space separates, so two in a row give an empty field and an empty line gives one
// empty field. The views point into line and must not outlive its text.
std::vector<std::string_view> SplitMountFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t space = line.find(' ');
        fields.push_back(line.substr(0, space));
        if (space == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(space + 1);
    }
}

// Call this after splitting, not before: the kernel writes a space inside a name as "\040", and
// decoding it early would break the field in two.
std::string UnescapeMountField(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto octal = [&](std::size_t k) { return text[k] >= '0' && text[k] <= '7'; };
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            // For "\040" this gives 0 << 6 | 4 << 3 | 0 = 32, a space. A backslash without three
            // octal digits after it is copied as it stands.
            out.push_back(static_cast<char>(((text[i + 1] - '0') << 6) |
                                            ((text[i + 2] - '0') << 3) | (text[i + 3] - '0')));
            // Together with the loop's own step this passes all four characters.
            i += 3;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<MountCheck> FindMountIn(std::string_view mountInfo,
                                      const std::vector<BlockDevice>& blocks) {
    std::optional<MountCheck> found;
    ForEachLine(mountInfo, [&](std::string_view line) {
        // id parent major:minor root mount-point options [optional...] - type source options
        const std::vector<std::string_view> fields = SplitMountFields(line);
        constexpr std::size_t kFirstOptional = 6;
        // A line too short to be an entry is skipped; returning true goes on with the next one.
        if (fields.size() < kFirstOptional) {
            return true;
        }
        const std::string_view number = fields[2];
        std::string_view source;
        // The number of optional fields varies, so the source is found from the "-". In "36 35 8:1
        // / /mnt rw shared:1 - ext4 /dev/sda1 rw" the dash is field 7 and the source field 9.
        for (std::size_t i = kFirstOptional; i < fields.size(); ++i) {
            if (fields[i] == "-") {
                source = i + 2 < fields.size() ? fields[i + 2] : std::string_view{};
                break;
            }
        }
        const BlockDevice* hit = NamedBy(UnescapeMountField(source), blocks);
        // A match by number replaces one by name. The name is still needed, because filesystems
        // such as btrfs show a device number of their own in this table.
        for (const BlockDevice& block : blocks) {
            if (block.number == number) {
                hit = &block;
            }
        }
        if (hit != nullptr) {
            found = MountCheck{MountCheck::State::Mounted,
                               hit->name + " is mounted on " + UnescapeMountField(fields[4])};
            return false;
        }
        return true;
    });
    return found;
}

std::optional<MountCheck> FindSwapIn(std::string_view swaps,
                                     const std::vector<BlockDevice>& blocks) {
    std::optional<MountCheck> found;
    bool heading = true;
    ForEachLine(swaps, [&](std::string_view line) {
        // The first line holds the column headings; exchange clears the flag so that only this one
        // is skipped.
        if (std::exchange(heading, false)) {
            return true;
        }
        // The name, escaped, then padding up to its type.
        const std::string_view file = line.substr(0, line.find_first_of(" \t"));
        // The path of a swap file outside /dev matches nothing here, but the filesystem holding it
        // is mounted and so appears in the mount table.
        if (const BlockDevice* hit = NamedBy(UnescapeMountField(file), blocks)) {
            found = MountCheck{MountCheck::State::Mounted, hit->name + " is in use as swap"};
            return false;
        }
        return true;
    });
    return found;
}

std::vector<BlockDevice> BlockDevicesBelow(const fs::path& sysfsRoot, const fs::path& deviceDir) {
    std::vector<BlockDevice> devices;
    std::set<fs::path> seen;
    std::error_code ec;
    // The later comparisons with resolved links need a canonical root. A path that does not
    // resolve gives an empty list.
    const fs::path root = fs::canonical(deviceDir, ec);
    if (ec) {
        return devices;
    }
    const std::set<fs::path> listed = ListedBlockDevices(sysfsRoot);
    AddBlockDevicesInside(root, listed, devices, seen);
    // With native multipath the disks sit below the subsystem and not below the PCI device, so the
    // first walk alone would miss them.
    for (const fs::path& subsystem : NvmeSubsystemsOf(sysfsRoot, root)) {
        AddBlockDevicesInside(subsystem, listed, devices, seen);
    }
    return devices;
}

MountCheck CheckMounted(const fs::path& sysfsRoot, const fs::path& deviceDir,
                        const MountTables& tables) {
    const std::optional<std::string> mounts = ReadTable(tables.mountInfo);
    if (!mounts) {
        return {MountCheck::State::Unknown, "cannot read " + tables.mountInfo.string()};
    }
    const std::optional<std::string> swaps = ReadTable(tables.swaps);
    std::error_code ec;
    // A kernel without swap support has no swap list at all.
    const bool noSwapList = !swaps && !fs::exists(tables.swaps, ec) && !ec;
    // Only a list known not to exist may be passed over. One that exists but cannot be read, or
    // whose existence cannot be tested, leaves the answer open.
    if (!swaps && !noSwapList) {
        return {MountCheck::State::Unknown, "cannot read " + tables.swaps.string()};
    }
    const std::vector<BlockDevice> blocks = BlockDevicesBelow(sysfsRoot, deviceDir);
    if (auto mounted = FindMountIn(*mounts, blocks)) {
        return *mounted;
    }
    if (swaps) {
        if (auto swapped = FindSwapIn(*swaps, blocks)) {
            return *swapped;
        }
    }
    // Reached only when the mount table was read and the swap list was either read or found not to
    // exist, with no match in them.
    return {MountCheck::State::Free, {}};
}

} // namespace nimbrel::linux_platform
