#pragma once
// On Linux the stored DisableRuntimePowerManagement value of a PCI device also takes effect at
// once, through the device's power/control attribute ("on" keeps it powered, "auto" lets it
// suspend). The attribute does not survive a reboot; the stored value does.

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

// keyParts: the key path's non-empty components.
RuntimePmApply ApplyRuntimePmValue(const std::filesystem::path& sysfsRoot,
                                   const std::vector<std::string_view>& keyParts,
                                   std::string_view valueName, std::uint32_t data);

} // namespace nimbrel::linux_platform
