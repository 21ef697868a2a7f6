#include "platform/linux/LinuxDeviceEnumerator.h"

#include "platform/linux/PciDeviceIds.h"

namespace nimbrel::linux_platform {

std::optional<InstanceIdList> LinuxDeviceEnumerator::PresentInstanceIds() {
    std::error_code ec;
    // A missing directory or a failed check gives nullopt, which keeps "no PCI bus" apart from a
    // bus with an empty list.
    if (!std::filesystem::is_directory(PciDevicesDir(sysfsRoot_), ec)) {
        return std::nullopt;
    }
    InstanceIdList ids;
    for (const SysfsPciDevice& device : ListPciDevices(sysfsRoot_)) {
        if (const auto identity = ReadPciIdentity(device.dir)) {
            ids.emplace_back(PciInstanceId(*identity, device.location));
        } else {
            // The unreadable function still takes a slot, so the list has one entry for each
            // listed function.
            ids.emplace_back(std::nullopt);
        }
    }
    return ids;
}

} // namespace nimbrel::linux_platform
