#pragma once
// The present devices from SetupAPI, by instance ID, in the order SetupAPI lists them.

#include "platform/DeviceEnumerator.h"

namespace nimbrel::windows_platform {

class WindowsDeviceEnumerator final : public DeviceEnumerator {
  public:
    // nullopt when the list cannot be opened; an entry is nullopt when the list's detail
    // record or the device's instance ID cannot be read. IDs are UTF-8.
    std::optional<InstanceIdList> PresentInstanceIds() override;
};

} // namespace nimbrel::windows_platform
