#include "sim/Location.h"

#include "sim/HexDigit.h"

#include <cstdio>

namespace nimbrel::sim {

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

std::string DefaultInstanceId(const PciLocation& at, std::uint16_t vendorId, std::uint16_t deviceId,
                              std::uint16_t subsystemVendorId, std::uint16_t subsystemId,
                              std::uint8_t revision) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\3&0&0&%02X%02X%X", vendorId,
                  deviceId, subsystemId, subsystemVendorId, revision, at.bus, at.device,
                  at.function);
    return text;
}

} // namespace nimbrel::sim
