#pragma once
// The PCI functions of domain 0 as sysfs shows them under <sysfs>/bus/pci/devices.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::linux_platform {

inline constexpr std::string_view kDefaultSysfsRoot = "/sys";

struct PciLocation {
    std::uint8_t bus = 0;
    std::uint8_t device = 0;   // 0-31
    std::uint8_t function = 0; // 0-7
    auto operator<=>(const PciLocation&) const = default;
};

struct SysfsPciDevice {
    PciLocation location;
    std::string name;          // "0000:BB:DD.F"
    std::filesystem::path dir; // <sysfs>/bus/pci/devices/<name>
};

// The identification sysfs gives for one function.
struct PciIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t deviceId = 0;
    std::uint16_t subsystemVendorId = 0;
    std::uint16_t subsystemId = 0;
    std::uint8_t revision = 0;
};

// One memory BAR from the `resource` file: physical range [start, end], inclusive.
struct PciMemoryBar {
    int index = 0; // the N of resourceN, 0-5
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const PciMemoryBar&) const = default;
};

std::filesystem::path PciDevicesDir(const std::filesystem::path& sysfsRoot);
// "0000:BB:DD.F" in hex, domain 0 only.
std::optional<PciLocation> ParsePciName(std::string_view name);
std::string PciName(PciLocation location);

// The present functions of domain 0, ordered by bus, device and function.
std::vector<SysfsPciDevice> ListPciDevices(const std::filesystem::path& sysfsRoot);

// A sysfs attribute holding one hex number ("0xe1a5\n"), at most maxValue.
std::optional<std::uint32_t> ReadHexAttribute(const std::filesystem::path& file,
                                              std::uint32_t maxValue);
// The same on the attribute's text (its first line counts).
std::optional<std::uint32_t> ParseHexAttribute(std::string_view text, std::uint32_t maxValue);
std::optional<PciIdentity> ReadPciIdentity(const std::filesystem::path& deviceDir);

// The memory BARs 0-5 of a function from the text of its `resource` file (I/O BARs, empty slots
// and the ROM are left out).
std::vector<PciMemoryBar> ParseMemoryBars(std::string_view resource);

} // namespace nimbrel::linux_platform
