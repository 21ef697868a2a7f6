#include "platform/PciLocation.h"

#include "platform/Hex.h"

#include <cstdio>

namespace nimbrel {

std::string PciLocation::ToString() const {
    char text[16];
    std::snprintf(text, sizeof text, "%02X:%02X.%X", bus, device, function);
    return text;
}

std::optional<PciLocation> ParseLocation(std::string_view text) {
    if (text.size() != 7 || text[2] != ':' || text[5] != '.') {
        return std::nullopt;
    }
    const int b1 = HexDigit(text[0]), b0 = HexDigit(text[1]);
    const int d1 = HexDigit(text[3]), d0 = HexDigit(text[4]);
    const int f = HexDigit(text[6]);
    if (b1 < 0 || b0 < 0 || d1 < 0 || d0 < 0 || f < 0) {
        return std::nullopt;
    }
    const int device = d1 * 16 + d0;
    if (device > 31 || f > 7) {
        return std::nullopt;
    }
    return PciLocation{static_cast<std::uint8_t>(b1 * 16 + b0), static_cast<std::uint8_t>(device),
                       static_cast<std::uint8_t>(f)};
}

} // namespace nimbrel
