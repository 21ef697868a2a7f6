/*
 * Formats a PCI function's IDs and location as one instance ID string.
 */
#include "sim/Location.h"

#include <cstdio>

namespace nimbrel::sim {

std::string DefaultInstanceId(const PciLocation& at, std::uint16_t vendorId, std::uint16_t deviceId,
                              std::uint16_t subsystemVendorId, std::uint16_t subsystemId,
                              std::uint8_t revision) {
    char text[96];
    // The subsystem ID goes before its vendor ID. Bus 0x1A, device 3, function 0 end the text as
    // 1A030.
    std::snprintf(text, sizeof text,
                  "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\3&0&0&%02X%02X%X", vendorId,
                  deviceId, subsystemId, subsystemVendorId, revision, at.bus, at.device,
                  at.function);
    return text;
}

} // namespace nimbrel::sim
