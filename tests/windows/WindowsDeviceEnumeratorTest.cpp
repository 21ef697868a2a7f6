// The SetupAPI device list under Wine: it opens, and it names the same devices in the same
// order as the wide-character calls do.
#include "platform/windows/WindowsDeviceEnumerator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>

#include <setupapi.h>

namespace nimbrel::windows_platform {
namespace {

// The reference list, fetched with direct SetupAPI calls so that it does not depend on the
// enumerator under test.
std::vector<std::wstring> WideInstanceIds() {
    constexpr GUID kStorageClass = {
        0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    std::vector<std::wstring> ids;
    // With DIGCF_ALLCLASSES the class GUID does not narrow the list, so devices of other classes
    // are in it too.
    HDEVINFO list = ::SetupDiGetClassDevsW(
        &kStorageClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "no device list";
        return ids;
    }
    SP_DEVINFO_DATA device{};
    // SetupAPI checks this size and refuses the structure without it, which would end the loop at
    // index 0.
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(list, i, &device); ++i) {
        // Cleared for each device, so a failed call adds an empty id and not the previous
        // device's.
        wchar_t id[4096] = {};
        ::SetupDiGetDeviceInstanceIdW(list, &device, id, 4096, nullptr);
        ids.emplace_back(id);
    }
    ::SetupDiDestroyDeviceInfoList(list);
    return ids;
}

TEST(WindowsDeviceEnumerator, ListsThePresentDevicesInSetupApiOrder) {
    WindowsDeviceEnumerator enumerator;
    const auto ids = enumerator.PresentInstanceIds();
    ASSERT_TRUE(ids.has_value());
    const std::vector<std::wstring> expected = WideInstanceIds();
    // Two empty lists would otherwise pass as equal.
    ASSERT_FALSE(expected.empty()) << "Wine lists its display and input devices";
    // Must hold before the loop, which indexes both lists by the same i.
    ASSERT_EQ(ids->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE((*ids)[i].has_value()) << i;
        // Widens one element at a time, which suits ASCII ids.
        EXPECT_EQ(std::wstring((*ids)[i]->begin(), (*ids)[i]->end()), expected[i]) << i;
    }
}

} // namespace
} // namespace nimbrel::windows_platform
