#pragma once
// The machine's list of present devices, each named by its device instance ID.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// One entry per present device in list order; nullopt where the device's ID could not be read.
using InstanceIdList = std::vector<std::optional<std::string>>;

class DeviceEnumerator {
  public:
    virtual ~DeviceEnumerator() = default;
    // nullopt when the list of present devices cannot be opened.
    virtual std::optional<InstanceIdList> PresentInstanceIds() = 0;
};

} // namespace nimbrel
