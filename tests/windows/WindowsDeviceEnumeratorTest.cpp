// The SetupAPI device list under Wine: devices planted in the device tree with instance IDs
// written out here are listed, each once and whole, while they are present, and no longer
// once they are removed; every listed ID names a device of the registry's device tree.
#include "platform/windows/WindowsDeviceEnumerator.h"

#include "FakeDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace nimbrel::windows_platform {
namespace {

using test::FakeDevices;

// What the enumerator gives, the IDs it could not read left out, and how many those were.
struct Listing {
    std::vector<std::string> ids;
    std::size_t unreadable = 0;
};

Listing List() {
    WindowsDeviceEnumerator enumerator;
    const auto ids = enumerator.PresentInstanceIds();
    EXPECT_TRUE(ids.has_value()) << "no device list";
    Listing listing;
    if (ids) {
        for (const auto& id : *ids) {
            if (id) {
                listing.ids.push_back(*id);
            } else {
                ++listing.unreadable;
            }
        }
    }
    return listing;
}

std::size_t CountOf(const Listing& listing, const std::string& id) {
    return static_cast<std::size_t>(std::count(listing.ids.begin(), listing.ids.end(), id));
}

std::string Joined(const Listing& listing) {
    std::string all;
    for (const std::string& id : listing.ids) {
        all += id + '\n';
    }
    return all;
}

// The sub-keys of a key, by name.
std::vector<std::wstring> SubKeys(HKEY parent, const std::wstring& path) {
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return names;
    }
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (::RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, length);
    }
    ::RegCloseKey(key);
    return names;
}

// Every device instance the device tree holds, read from the registry rather than through
// SetupAPI: enumerator, device and instance keys under Enum. It holds devices that are not
// present too (Wine's own bus roots are there but not listed).
std::vector<std::string> RegistryInstanceIds() {
    const std::wstring root = L"SYSTEM\\CurrentControlSet\\Enum";
    std::vector<std::string> ids;
    for (const std::wstring& bus : SubKeys(HKEY_LOCAL_MACHINE, root)) {
        for (const std::wstring& device : SubKeys(HKEY_LOCAL_MACHINE, root + L"\\" + bus)) {
            for (const std::wstring& instance :
                 SubKeys(HKEY_LOCAL_MACHINE, root + L"\\" + bus + L"\\" + device)) {
                const std::wstring id = bus + L"\\" + device + L"\\" + instance;
                ids.emplace_back(id.begin(), id.end()); // instance IDs are ASCII
            }
        }
    }
    return ids;
}

// Upper-cased and sorted: SetupAPI gives instance IDs upper-cased, the registry keeps the case
// they were made with.
std::vector<std::string> Normalized(std::vector<std::string> ids) {
    for (std::string& id : ids) {
        std::transform(id.begin(), id.end(), id.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(WindowsDeviceEnumerator, ListsThePlantedDevicesWhilePresentEachOnceAndWhole) {
    // Two buses, a long subsystem field and the longest instance part the test uses.
    const std::vector<std::wstring> planted = {
        L"PCI\\VEN_E1A5&DEV_C512&SUBSYS_B7E4D3C0&REV_01\\NIMBRELENUM&10",
        L"PCI\\VEN_E1A5&DEV_C550&SUBSYS_00000000&REV_02\\NIMBRELENUM&11",
        L"PCI\\VEN_1B21&DEV_0612&SUBSYS_00000000&REV_01\\NIMBRELENUM&12345678"};
    // The same IDs as the enumerator must give them back: UTF-8, nothing cut or changed.
    const std::vector<std::string> expected = {
        "PCI\\VEN_E1A5&DEV_C512&SUBSYS_B7E4D3C0&REV_01\\NIMBRELENUM&10",
        "PCI\\VEN_E1A5&DEV_C550&SUBSYS_00000000&REV_02\\NIMBRELENUM&11",
        "PCI\\VEN_1B21&DEV_0612&SUBSYS_00000000&REV_01\\NIMBRELENUM&12345678"};

    Listing during;
    std::vector<std::string> inTheTree;
    {
        const FakeDevices devices(planted);
        during = List();
        inTheTree = RegistryInstanceIds();
    }
    const Listing after = List();
    EXPECT_EQ(during.unreadable, 0u);
    for (const std::string& id : expected) {
        EXPECT_EQ(CountOf(during, id), 1u) << id << " in\n" << Joined(during);
        EXPECT_EQ(CountOf(after, id), 0u) << id << " still listed after its removal";
    }
    // Nothing else came or went with them, and whatever else is listed is a device of the tree,
    // named whole.
    EXPECT_EQ(during.ids.size(), after.ids.size() + expected.size()) << Joined(during);
    const std::vector<std::string> tree = Normalized(inTheTree);
    for (const std::string& id : Normalized(during.ids)) {
        EXPECT_TRUE(std::binary_search(tree.begin(), tree.end(), id)) << id << " is no device";
    }
}

} // namespace
} // namespace nimbrel::windows_platform
