#pragma once
// The memory BARs of every PCI function of domain 0, read in one pass, and the one function
// whose BAR 0 may be mapped for a physical range.

#include "platform/linux/SysfsFileCalls.h"
#include "platform/linux/SysfsPci.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::linux_platform {

struct FunctionBars {
    PciLocation location;
    std::string name; // "0000:BB:DD.F"
    // Of its entry in the devices directory: a function that went away and came back under
    // the same name has a new one.
    std::uint64_t entryInode = 0;
    std::vector<PciMemoryBar> bars; // empty when its resource file cannot be read
};

// The functions the devices directory lists now, ordered by location, without their BARs;
// nullopt when the directory cannot be read.
std::optional<std::vector<FunctionBars>> ListFunctions(SysfsFileCalls& calls,
                                                       const std::filesystem::path& devicesDir);
// True when both lists name the same functions with the same directory entries.
bool SameFunctions(const std::vector<FunctionBars>& a, const std::vector<FunctionBars>& b);

// The memory BARs from the function's resource file (one read).
std::vector<PciMemoryBar> ReadFunctionBars(SysfsFileCalls& calls,
                                           const std::filesystem::path& deviceDir);
// Reads every listed function's BARs.
void ReadAllBars(SysfsFileCalls& calls, const std::filesystem::path& devicesDir,
                 std::vector<FunctionBars>& functions);

struct WindowOwner {
    const FunctionBars* function = nullptr;
    std::uint64_t offset = 0; // of the range's first byte inside BAR 0
};

// The function whose memory BAR 0 wholly holds [first, last] when no other BAR of any function
// touches the range and no BAR above 4 GB aliases it below; nullopt otherwise. Whether the
// function is a supported controller is left to the caller.
std::optional<WindowOwner> FindWindowOwner(const std::vector<FunctionBars>& functions,
                                           std::uint64_t first, std::uint64_t last);

// The function's vendor and device attributes as sysfs shows them now, against the
// supported-controller table (two reads).
bool IsSupportedFunction(SysfsFileCalls& calls, const std::filesystem::path& deviceDir);

} // namespace nimbrel::linux_platform
