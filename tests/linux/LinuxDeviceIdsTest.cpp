/*
 * Checks how PCI function names, identity fields and sysfs attribute files become locations,
 * hardware IDs and instance IDs. The conversions are tested on plain values; the enumerator and
 * the attribute reader run on directory trees built inside each test, so results do not depend on
 * the machine's own devices.
 */
#include "FakeSysfs.h"

#include "platform/linux/LinuxDeviceEnumerator.h"
#include "platform/linux/PciDeviceIds.h"
#include "platform/linux/SysfsPci.h"

#include <gtest/gtest.h>

namespace nimbrel::test {
namespace {

using namespace linux_platform;

TEST(PciName, ParsesDomainZeroLocationsOnly) {
    struct Case {
        const char* name;
        std::optional<PciLocation> location;
    };
    const Case cases[] = {
        {"0000:03:00.0", PciLocation{3, 0, 0}},
        {"0000:ff:1f.7", PciLocation{0xFF, 0x1F, 7}},
        {"0000:0A:1c.2", PciLocation{0x0A, 0x1C, 2}},
        {"0001:03:00.0", std::nullopt}, // another domain
        {"0000:03:20.0", std::nullopt}, // device 32
        {"0000:03:00.8", std::nullopt},
        {"0000:03:00", std::nullopt},
        {"0000:3:00.0x", std::nullopt},
        {"0000:0g:00.0", std::nullopt},
        {"pci0000:00", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParsePciName(c.name), c.location) << c.name;
    }
    EXPECT_EQ(PciName(PciLocation{0x0A, 0x1C, 2}), "0000:0a:1c.2");
}

TEST(PciDeviceIds, InstanceAndHardwareIdsUseUpperCaseHex) {
    const PciIdentity id{0xE1A5, 0xC550, 0xD3C0, 0xB7E4, 0x0A};
    // SUBSYS puts the subsystem device before the subsystem vendor: D3C0 and B7E4 give B7E4D3C0.
    // The suffix is bus, device and function in hex: 3B, 1C, 5 give 3B1C5.
    EXPECT_EQ(PciInstanceId(id, PciLocation{0x3B, 0x1C, 5}),
              "PCI\\VEN_E1A5&DEV_C550&SUBSYS_B7E4D3C0&REV_0A\\3&0&0&3B1C5");
    const auto hw = PciHardwareIds(id);
    EXPECT_EQ(hw[0], "PCI\\VEN_E1A5&DEV_C550&SUBSYS_B7E4D3C0&REV_0A");
    EXPECT_EQ(hw[1], "PCI\\VEN_E1A5&DEV_C550&SUBSYS_B7E4D3C0");
    EXPECT_EQ(hw[2], "PCI\\VEN_E1A5&DEV_C550&REV_0A");
    EXPECT_EQ(hw[3], "PCI\\VEN_E1A5&DEV_C550");
}

TEST(LinuxDeviceEnumerator, ListsPresentFunctionsInLocationOrder) {
    FakeSysfs sys;
    FakePciFunction a;
    a.name = "0000:10:00.1";
    a.vendorId = 0xabcd;
    a.deviceId = 0x00ef;
    a.subsystemVendorId = 0x1af4;
    a.subsystemId = 0x0001;
    a.revision = 0xc1;
    sys.AddFunction(a);
    FakePciFunction b;
    b.name = "0000:02:1f.0";
    sys.AddFunction(b);
    FakePciFunction broken;
    broken.name = "0000:05:00.0";
    // Without this one attribute the function is still present but has no identity, so it keeps
    // its place in the list as nullopt.
    std::filesystem::remove(sys.AddFunction(broken) / "subsystem_device");
    // Names sysfs uses for other things are not functions.
    std::filesystem::create_directories(sys.Root() / "bus" / "pci" / "devices" / "0001:00:00.0");

    LinuxDeviceEnumerator devices(sys.Root());
    const auto ids = devices.PresentInstanceIds();
    ASSERT_TRUE(ids.has_value());
    // The broken function counts; the directory in domain 0001 does not.
    ASSERT_EQ(ids->size(), 3U);
    EXPECT_EQ((*ids)[0], "PCI\\VEN_8086&DEV_1234&SUBSYS_00000000&REV_00\\3&0&0&021F0");
    EXPECT_EQ((*ids)[1], std::nullopt); // its IDs cannot be read
    EXPECT_EQ((*ids)[2], "PCI\\VEN_ABCD&DEV_00EF&SUBSYS_00011AF4&REV_C1\\3&0&0&10001");
}

TEST(LinuxDeviceEnumerator, NoPciBusMeansNoList) {
    TempDir dir;
    LinuxDeviceEnumerator devices(dir.Path());
    // No bus gives nullopt, which a caller can tell from an empty list.
    EXPECT_EQ(devices.PresentInstanceIds(), std::nullopt);
}

TEST(SysfsAttributes, MalformedIdFilesAreNotRead) {
    FakeSysfs sys;
    // In turn: no 0x prefix, no digits, a value above the 0xFFFF limit, trailing text, an empty
    // file.
    for (const char* text : {"e1a5\n", "0x\n", "0x1e1a5\n", "0xe1a5 junk\n", ""}) {
        EXPECT_EQ(ReadHexAttribute(sys.WriteFile("attr", text), 0xFFFF), std::nullopt) << text;
    }
    EXPECT_EQ(ReadHexAttribute(sys.WriteFile("attr", "0xe1a5\n"), 0xFFFF), 0xE1A5U);
}

} // namespace
} // namespace nimbrel::test
