#pragma once
// The machine's list of present devices, each named by its device instance ID.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// One entry per present device in list order; nullopt where the device's ID could not be read.
using InstanceIdList = std::vector<std::optional<std::string>>;

struct PciSubsystemIds {
    std::uint16_t vendorId = 0;
    std::uint16_t id = 0;
};

class DeviceEnumerator {
  public:
    virtual ~DeviceEnumerator() = default;
    // nullopt when the list of present devices cannot be opened.
    virtual std::optional<InstanceIdList> PresentInstanceIds() = 0;
    // The subsystem IDs of the function at a PCI location, as the system's device list knows
    // them (never through the bus); nullopt when it does not say.
    virtual std::optional<PciSubsystemIds>
    SubsystemIdsAt(std::uint8_t /*bus*/, std::uint8_t /*device*/, std::uint8_t /*function*/) {
        return std::nullopt;
    }
};

} // namespace nimbrel
