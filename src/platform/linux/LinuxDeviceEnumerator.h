#pragma once
// The present PCI functions of domain 0 from sysfs, by instance ID, in location order.

#include "platform/DeviceEnumerator.h"
#include "platform/linux/SysfsPci.h"

#include <filesystem>

namespace nimbrel::linux_platform {

class LinuxDeviceEnumerator final : public DeviceEnumerator {
  public:
    explicit LinuxDeviceEnumerator(std::filesystem::path sysfsRoot = kDefaultSysfsRoot)
        : sysfsRoot_(std::move(sysfsRoot)) {}
    // nullopt when sysfs shows no PCI bus; an entry is nullopt when its IDs cannot be read.
    std::optional<InstanceIdList> PresentInstanceIds() override;

  private:
    std::filesystem::path sysfsRoot_;
};

} // namespace nimbrel::linux_platform
