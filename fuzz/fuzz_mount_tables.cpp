// The mount table and the swap list as the kernel writes them, from arbitrary bytes: reading
// them must never fail, a use found names one of the devices looked for, and a mount point
// written with the kernel's escapes reads back as it was, whatever bytes it holds.
#include "platform/linux/MountedDevices.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace nimbrel::linux_platform;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// As the kernel's mangle(): space, tab, line feed and backslash as three octal digits.
std::string KernelEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
            out += octal;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool NamesABlock(const std::string& detail, const std::vector<BlockDevice>& blocks) {
    for (const BlockDevice& block : blocks) {
        if (detail.starts_with(block.name + " is ")) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const std::vector<BlockDevice> blocks = {
        {"sda1", "", "8:1"}, {"dm-0", "vg-root", "253:0"}, {"nvme0n1p2", "", "259:2"}};

    // mountinfo, a NUL, then the swap list.
    const std::size_t cut = input.find('\0');
    const std::string_view mounts = input.substr(0, cut);
    const std::string_view swaps =
        cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);
    if (const auto used = FindMountIn(mounts, blocks)) {
        Check(used->state == MountCheck::State::Mounted && NamesABlock(used->detail, blocks));
    }
    if (const auto used = FindSwapIn(swaps, blocks)) {
        Check(used->state == MountCheck::State::Mounted && NamesABlock(used->detail, blocks));
    }

    // The first part as a mount point, behind a line that is not ours.
    const std::string line =
        "36 25 0:99 / " + KernelEscape(mounts) + " rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
    const std::string table = "22 1 0:21 / /other rw - tmpfs none rw\n" + line;
    const auto found = FindMountIn(table, blocks);
    Check(found && found->detail == "sda1 is mounted on " + std::string(mounts));
    Check(UnescapeMountField(KernelEscape(input)) == input);

    // A swap file of that name does not hide the partition after it.
    const std::string swapList = "Filename\tType\tSize\tUsed\tPriority\n" + KernelEscape(mounts) +
                                 "    file\t1\t0\t-2\n/dev/mapper/vg-root partition\t1\t0\t-3\n";
    const auto swapped = FindSwapIn(swapList, blocks);
    Check(swapped && (swapped->detail == "dm-0 is in use as swap" ||
                      swapped->detail == "sda1 is in use as swap" ||
                      swapped->detail == "nvme0n1p2 is in use as swap"));
    return 0;
}
