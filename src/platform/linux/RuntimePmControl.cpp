/*
 * Carries a registry value over to a PCI device's runtime power management setting in sysfs. The
 * key path is matched first, then its two instance parts are compared with the ID built for each
 * listed device, and the match gets its power/control attribute written. A key, value or device
 * this does not concern is NotApplicable; a missing device or failed write is Failed.
 */
#include "platform/linux/RuntimePmControl.h"

#include "platform/linux/PciDeviceIds.h"
#include "platform/linux/RegistryPath.h"
#include "platform/linux/SysfsPci.h"

#include <array>
#include <fcntl.h>
#include <unistd.h>

namespace nimbrel::linux_platform {
namespace {

bool WriteAttribute(const std::filesystem::path& file, std::string_view text) {
    // Without O_CREAT a missing attribute is an error and no file is made in its place.
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Closes even after a failed write; either failure counts.
    return ::close(fd) == 0 && written;
}

} // namespace

// One matching pair is enough, the device's own IDs or its subsystem's.
bool IsPowerManagementPairDevice(const PciIdentity& identity) {
    return (identity.vendorId == 0xE1A5 && identity.deviceId == 0xC550) ||
           (identity.subsystemVendorId == 0xD3C0 && identity.subsystemId == 0xB7E4);
}

RuntimePmApply ApplyRuntimePmValue(const std::filesystem::path& sysfsRoot,
                                   const std::vector<std::string_view>& keyParts,
                                   std::string_view valueName, std::uint32_t data) {
    // SYSTEM\CurrentControlSet\Enum\PCI\<hardware part>\<suffix>\Device Parameters\StorPort
    static constexpr std::array<std::string_view, 4> kHead{"SYSTEM", "CurrentControlSet", "Enum",
                                                           "PCI"};
    // The size test comes before the indexing, so parts 0 to 7 exist from here on.
    if (!SameStoredName(valueName, "DisableRuntimePowerManagement") || keyParts.size() != 8 ||
        !SameStoredName(keyParts[6], "Device Parameters") ||
        !SameStoredName(keyParts[7], "StorPort")) {
        return RuntimePmApply::NotApplicable;
    }
    for (std::size_t i = 0; i < kHead.size(); ++i) {
        if (!SameStoredName(keyParts[i], kHead[i])) {
            return RuntimePmApply::NotApplicable;
        }
    }
    // An instance ID contains a backslash, so the path split left it in parts 4 and 5.
    std::string instanceId = "PCI\\";
    instanceId.append(keyParts[4]).append("\\").append(keyParts[5]);

    for (const SysfsPciDevice& device : ListPciDevices(sysfsRoot)) {
        const auto identity = ReadPciIdentity(device.dir);
        if (!identity || !SameStoredName(PciInstanceId(*identity, device.location), instanceId)) {
            continue;
        }
        if (!IsPowerManagementPairDevice(*identity)) {
            return RuntimePmApply::NotApplicable;
        }
        // Nonzero data disables runtime power management: "on" keeps the device powered, "auto"
        // lets the kernel suspend it.
        const bool ok = WriteAttribute(device.dir / "power" / "control", data != 0 ? "on" : "auto");
        return ok ? RuntimePmApply::Applied : RuntimePmApply::Failed;
    }
    return RuntimePmApply::Failed;
}

} // namespace nimbrel::linux_platform
