/*
 * Builds the ID strings of a PCI function by formatting its identity numbers and location as
 * zero-padded upper-case hex. The subsystem ID goes before the subsystem vendor ID in both kinds
 * of string.
 */
#include "platform/linux/PciDeviceIds.h"

#include <cstdio>

namespace nimbrel::linux_platform {
namespace {

std::string Format(const char* pattern, auto... values) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

} // namespace

std::string PciInstanceId(const PciIdentity& id, PciLocation location) {
    // The tail packs the location without separators: bus 3, device 0, function 1 ends in "03001".
    return Format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\3&0&0&%02X%02X%X",
                  unsigned{id.vendorId}, unsigned{id.deviceId}, unsigned{id.subsystemId},
                  unsigned{id.subsystemVendorId}, unsigned{id.revision}, unsigned{location.bus},
                  unsigned{location.device}, unsigned{location.function});
}

std::array<std::string, 4> PciHardwareIds(const PciIdentity& id) {
    const std::string base =
        Format("PCI\\VEN_%04X&DEV_%04X", unsigned{id.vendorId}, unsigned{id.deviceId});
    const std::string subsys =
        Format("&SUBSYS_%04X%04X", unsigned{id.subsystemId}, unsigned{id.subsystemVendorId});
    const std::string rev = Format("&REV_%02X", unsigned{id.revision});
    // Each ID is the base plus optional parts.
    return {base + subsys + rev, base + subsys, base + rev, base};
}

} // namespace nimbrel::linux_platform
