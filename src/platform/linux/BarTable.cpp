#include "platform/linux/BarTable.h"

#include "platform/SupportedControllers.h"
#include "platform/linux/SysfsReads.h"

#include <algorithm>

namespace nimbrel::linux_platform {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t k4G = 0x1'0000'0000;

bool Overlaps(std::uint64_t aStart, std::uint64_t aEnd, std::uint64_t bStart, std::uint64_t bEnd) {
    return aStart <= bEnd && bStart <= aEnd; // inclusive ends
}

// A BAR wholly above 4 GB whose low 32 address bits fall on [first, last]: a 32-bit address
// there cannot tell that BAR from memory below 4 GB.
bool AliasesBelow4G(const PciMemoryBar& bar, std::uint64_t first, std::uint64_t last) {
    if (bar.start < k4G) {
        return false;
    }
    const std::uint64_t size = bar.end - bar.start + 1;
    if (size >= k4G) {
        return true;
    }
    const std::uint64_t low = bar.start % k4G;
    const std::uint64_t lowEnd = low + size - 1;
    if (lowEnd < k4G) {
        return Overlaps(low, lowEnd, first, last);
    }
    return Overlaps(low, k4G - 1, first, last) || Overlaps(0, lowEnd - k4G, first, last);
}

std::optional<std::uint32_t> ReadHex(SysfsFileCalls& calls, const fs::path& file,
                                     std::uint32_t maxValue) {
    const std::optional<std::string> text = ReadSysfsText(calls, file);
    return text ? ParseHexAttribute(*text, maxValue) : std::nullopt;
}

} // namespace

std::optional<std::vector<FunctionBars>> ListFunctions(SysfsFileCalls& calls,
                                                       const fs::path& devicesDir) {
    const std::optional<std::vector<DirectoryEntry>> entries =
        ReadDirectoryEntries(calls, devicesDir);
    if (!entries) {
        return std::nullopt;
    }
    std::vector<FunctionBars> functions;
    for (const DirectoryEntry& entry : *entries) {
        if (const std::optional<PciLocation> location = ParsePciName(entry.name)) {
            functions.push_back({*location, entry.name, entry.inode, {}});
        }
    }
    std::sort(functions.begin(), functions.end(),
              [](const FunctionBars& a, const FunctionBars& b) { return a.location < b.location; });
    return functions;
}

bool SameFunctions(const std::vector<FunctionBars>& a, const std::vector<FunctionBars>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const FunctionBars& x, const FunctionBars& y) {
                          return x.name == y.name && x.entryInode == y.entryInode;
                      });
}

std::vector<PciMemoryBar> ReadFunctionBars(SysfsFileCalls& calls, const fs::path& deviceDir) {
    const std::optional<std::string> text = ReadSysfsText(calls, deviceDir / "resource");
    return text ? ParseMemoryBars(*text) : std::vector<PciMemoryBar>{};
}

void ReadAllBars(SysfsFileCalls& calls, const fs::path& devicesDir,
                 std::vector<FunctionBars>& functions) {
    for (FunctionBars& function : functions) {
        function.bars = ReadFunctionBars(calls, devicesDir / function.name);
    }
}

std::optional<WindowOwner> FindWindowOwner(const std::vector<FunctionBars>& functions,
                                           std::uint64_t first, std::uint64_t last) {
    // Exactly one BAR may touch the range: memory BAR 0, holding it wholly. Anything else
    // (another device's BAR, a second BAR, overlaps) maps nothing.
    std::optional<WindowOwner> owner;
    for (const FunctionBars& function : functions) {
        for (const PciMemoryBar& bar : function.bars) {
            if (AliasesBelow4G(bar, first, last)) {
                return std::nullopt; // the 32-bit address may mean this BAR: never guess
            }
            if (!Overlaps(bar.start, bar.end, first, last)) {
                continue;
            }
            if (owner || bar.index != 0 || first < bar.start || bar.end < last) {
                return std::nullopt;
            }
            owner = WindowOwner{&function, first - bar.start};
        }
    }
    return owner;
}

bool IsSupportedFunction(SysfsFileCalls& calls, const fs::path& deviceDir) {
    const auto vendor = ReadHex(calls, deviceDir / "vendor", 0xFFFF);
    const auto device = ReadHex(calls, deviceDir / "device", 0xFFFF);
    return vendor && device &&
           IsSupportedController(static_cast<std::uint16_t>(*vendor),
                                 static_cast<std::uint16_t>(*device));
}

} // namespace nimbrel::linux_platform
