#include "platform/linux/StoredPowerSettings.h"

#include "platform/linux/PciDeviceIds.h"
#include "platform/linux/RegistryPath.h"
#include "platform/linux/RuntimePmControl.h"
#include "platform/linux/SysfsPci.h"

#include <optional>
#include <string_view>

namespace nimbrel::linux_platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kValueName = "DisableRuntimePowerManagement";

// Directory names are escaped key components ("%2F" for "/"); the key path wants them back.
std::string UnescapeStoredName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') {
                return c - '0';
            }
            if (c >= 'A' && c <= 'F') {
                return c - 'A' + 10;
            }
            return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        // Both digits must lie inside the name: "%2F" gives 2 * 16 + 15 = 47, which is "/". A "%"
        // without two hex digits after it, as in "%2" or "%zz", is copied as it stands.
        if (name[i] == '%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 &&
            hex(name[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2])));
            i += 2;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

// The sub-folders of dir (links are never followed); nullopt when dir cannot be listed.
std::optional<std::vector<fs::path>> Folders(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        return std::nullopt;
    }
    std::vector<fs::path> folders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return std::nullopt;
        }
        if (fs::is_directory(it->symlink_status())) {
            folders.push_back(it->path());
        }
    }
    return folders;
}

// The entry of dir named `name` in the store's sense (letters without case), if any.
std::optional<fs::path> FindStored(const fs::path& dir, std::string_view name) {
    std::error_code ec;
    // A folder that cannot be listed and a name that is not there both give nullopt. A caller that
    // must tell them apart calls Folders on the same folder first.
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (SameStoredName(it->path().filename().string(), name)) {
            return it->path();
        }
    }
    return std::nullopt;
}

} // namespace

StoredPowerSettingsResult ApplyStoredPowerSettings(const LinuxRegistryOptions& options) {
    StoredPowerSettingsResult result;
    std::error_code ec;
    // exists also returns false when the check itself fails. Only a clean "not there" counts as an
    // empty store; after an error the walk goes on, and Folders reports a root it cannot list.
    if (!fs::exists(options.root, ec) && !ec) {
        return result;
    }
    // SYSTEM\CurrentControlSet\Enum\PCI\<hardware part>\<suffix>\Device Parameters\StorPort
    fs::path pci = options.root;
    for (std::string_view part : {"SYSTEM", "CurrentControlSet", "Enum", "PCI"}) {
        // The list itself is not used here. The call separates an unreadable level, which is
        // reported, from a missing one, which only means that nothing is stored.
        if (!Folders(pci)) {
            result.unreadable.push_back(pci.string());
            return result;
        }
        // The walk continues with the spelling found on disk, which may differ from this one in
        // case.
        const std::optional<fs::path> next = FindStored(pci, part);
        if (!next) {
            return result;
        }
        pci = *next;
    }
    const auto hardwareParts = Folders(pci);
    if (!hardwareParts) {
        result.unreadable.push_back(pci.string());
        return result;
    }
    const LinuxMachineRegistry registry(options);
    for (const fs::path& hardware : *hardwareParts) {
        const auto suffixes = Folders(hardware);
        if (!suffixes) {
            result.unreadable.push_back(hardware.string());
            continue;
        }
        for (const fs::path& suffix : *suffixes) {
            const auto parameters = FindStored(suffix, "Device Parameters");
            const auto storPort = parameters ? FindStored(*parameters, "StorPort") : std::nullopt;
            const auto valueFile = ValueFileName(kValueName);
            // The value's file must be there before the registry is asked. An empty answer from
            // QueryDword below can then be reported as unreadable instead of being taken for a
            // value that was never stored.
            if (!storPort || !valueFile || !FindStored(*storPort, *valueFile)) {
                continue;
            }
            const std::string hardwareName = UnescapeStoredName(hardware.filename().string());
            const std::string suffixName = UnescapeStoredName(suffix.filename().string());
            const std::string keyPath = "SYSTEM\\CurrentControlSet\\Enum\\PCI\\" + hardwareName +
                                        "\\" + suffixName + "\\Device Parameters\\StorPort\\";
            const std::optional<std::uint32_t> data = registry.QueryDword(keyPath, kValueName);
            if (!data) {
                result.unreadable.push_back((*storPort / *valueFile).string());
                continue;
            }
            // Only a present function whose own sysfs fields name a switch device is written.
            switch (
                ApplyRuntimePmValue(options.sysfsRoot, SplitKeyPath(keyPath), kValueName, *data)) {
            case RuntimePmApply::Applied:
                ++result.applied;
                break;
            case RuntimePmApply::NotApplicable:
            case RuntimePmApply::Failed:
                ++result.notApplied;
                break;
            }
        }
    }
    return result;
}

int ApplyStoredPowerSettingsAtBoot(const LinuxRegistryOptions& options, std::ostream& out,
                                   std::ostream& err) {
    const StoredPowerSettingsResult result = ApplyStoredPowerSettings(options);
    out << "nimbrelwin: " << result.applied << " stored power setting(s) applied, "
        << result.notApplied << " not applied\n";
    for (const std::string& part : result.unreadable) {
        err << "nimbrelwin: cannot read the stored power settings: " << part << '\n';
    }
    return result.unreadable.empty() ? 0 : 2;
}

} // namespace nimbrel::linux_platform
