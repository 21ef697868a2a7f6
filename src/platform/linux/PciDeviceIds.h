#pragma once
// How a PCI function is named in the hardware tree: its instance ID and hardware IDs.

#include "platform/linux/SysfsPci.h"

#include <array>
#include <string>

namespace nimbrel::linux_platform {

// PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssuuuu&REV_rr\3&0&0&BBDDF, upper-case hex.
std::string PciInstanceId(const PciIdentity& identity, PciLocation location);

// Most specific first: with subsystem and revision, with subsystem, with revision, plain.
std::array<std::string, 4> PciHardwareIds(const PciIdentity& identity);

} // namespace nimbrel::linux_platform
