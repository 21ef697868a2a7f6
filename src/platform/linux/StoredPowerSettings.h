#pragma once
// After a boot: puts every stored DisableRuntimePowerManagement value back into the
// power/control attribute of the present device it belongs to. Nothing is restarted,
// rescanned or stored.

#include "platform/linux/LinuxMachineRegistry.h"

#include <cstddef>
#include <ostream>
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

// --apply-power-settings: applies them, says on out how many were applied and on err each part
// of the store that could not be read. The exit status: 0, or 2 when a part could not be read.
int ApplyStoredPowerSettingsAtBoot(const LinuxRegistryOptions& options, std::ostream& out,
                                   std::ostream& err);

} // namespace nimbrel::linux_platform
