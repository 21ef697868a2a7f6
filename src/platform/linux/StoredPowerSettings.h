#pragma once
// After a boot: puts every stored DisableRuntimePowerManagement value back into the
// power/control attribute of the present device it belongs to. Nothing is restarted,
// rescanned or stored.

#include "platform/linux/LinuxMachineRegistry.h"

#include <cstddef>
#include <string>
#include <vector>

namespace nimbrel::linux_platform {

struct StoredPowerSettingsResult {
    std::size_t applied = 0;             // power/control written
    std::size_t notApplied = 0;          // device absent, not a switch device, or attribute refused
    std::vector<std::string> unreadable; // parts of the store that could not be read
};

// A missing store holds nothing and is no error.
StoredPowerSettingsResult ApplyStoredPowerSettings(const LinuxRegistryOptions& options);

} // namespace nimbrel::linux_platform
