#pragma once
// PCI locations as lspci writes them ("03:00.0").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

struct PciLocation {
    std::uint8_t bus = 0;
    std::uint8_t device = 0;   // 0..31
    std::uint8_t function = 0; // 0..7
    bool operator==(const PciLocation&) const = default;
    // "03:00.0": upper-case hex, as every text and file of this program writes a location.
    std::string ToString() const;
};

// "BB:DD.F" in hex (either case); nullopt when malformed or out of range.
std::optional<PciLocation> ParseLocation(std::string_view text);

} // namespace nimbrel
