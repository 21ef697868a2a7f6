#pragma once
// PCI locations as lspci writes them ("03:00.0") and the default instance IDs built from them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::sim {

struct PciLocation {
    std::uint8_t bus = 0;
    std::uint8_t device = 0;   // 0..31
    std::uint8_t function = 0; // 0..7
    bool operator==(const PciLocation&) const = default;
};

// "BB:DD.F" in hex (either case); nullopt when malformed or out of range.
std::optional<PciLocation> ParseLocation(std::string_view text);

// PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssuuuu&REV_rr\3&0&0&BBDDF, upper-case hex.
std::string DefaultInstanceId(const PciLocation& at, std::uint16_t vendorId, std::uint16_t deviceId,
                              std::uint16_t subsystemVendorId, std::uint16_t subsystemId,
                              std::uint8_t revision);

} // namespace nimbrel::sim
