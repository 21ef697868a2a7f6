#pragma once
// On Linux the stored DisableRuntimePowerManagement value of a PCI device also takes effect at
// once, through the device's power/control attribute ("on" keeps it powered, "auto" lets it
// suspend). The attribute does not survive a reboot; the stored value does.

#include "platform/linux/SysfsPci.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace nimbrel::linux_platform {

enum class RuntimePmApply {
    NotApplicable, // not that value of a PCI device's StorPort key: only stored
    Applied,
    Failed, // the device is not present or its power/control could not be written
};

// Whether a function's own sysfs fields name a device the power-management switch is meant
// for: vendor 0xE1A5 with device 0xC550, or subsystem vendor 0xD3C0 with subsystem 0xB7E4.
// Stricter than the instance-ID text test, which also hits digits in a location suffix.
bool IsPowerManagementPairDevice(const PciIdentity& identity);

// Applied only to a present function that IsPowerManagementPairDevice accepts; any other
// function's value is only stored. keyParts: the key path's non-empty components.
RuntimePmApply ApplyRuntimePmValue(const std::filesystem::path& sysfsRoot,
                                   const std::vector<std::string_view>& keyParts,
                                   std::string_view valueName, std::uint32_t data);

} // namespace nimbrel::linux_platform
