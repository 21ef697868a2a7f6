#pragma once
// The default instance IDs the bench builds from PCI locations.

#include "platform/PciLocation.h"

#include <cstdint>
#include <string>

namespace nimbrel::sim {

using nimbrel::ParseLocation;
using nimbrel::PciLocation;

// PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssuuuu&REV_rr\3&0&0&BBDDF, upper-case hex.
std::string DefaultInstanceId(const PciLocation& at, std::uint16_t vendorId, std::uint16_t deviceId,
                              std::uint16_t subsystemVendorId, std::uint16_t subsystemId,
                              std::uint8_t revision);

} // namespace nimbrel::sim
