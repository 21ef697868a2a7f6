// --apply-power-settings on a fake machine: stored values go back into power/control of the
// present switch devices after a boot, and nothing else is written.
#include "FakeSysfs.h"

#include "platform/linux/StoredPowerSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

namespace nimbrel::test {
namespace {

using namespace linux_platform;
namespace fs = std::filesystem;

// Every file below dir with its contents.
std::map<std::string, std::string> FilesOf(const fs::path& dir) {
    std::map<std::string, std::string> files;
    // The iterator does not enter linked folders, so files reached through sysfs-style links are
    // not listed again and a link cycle cannot trap it.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            // Keys are relative to dir, and the first test builds its control paths the same way
            // to erase them from the maps.
            files[entry.path().lexically_relative(dir).string()] = ReadText(entry.path());
        }
    }
    return files;
}

FakePciFunction Function(std::string name, std::uint16_t vendor, std::uint16_t device,
                         std::uint16_t subVendor, std::uint16_t subsystem) {
    FakePciFunction f;
    f.name = std::move(name);
    f.vendorId = vendor;
    f.deviceId = device;
    f.subsystemVendorId = subVendor;
    f.subsystemId = subsystem;
    // Corresponds to the REV_01 at the end of the hardware keys used below.
    f.revision = 1;
    return f;
}

class StoredPowerSettingsTest : public ::testing::Test {
  protected:
    // Lies under the same base as the fake sysfs, so one FilesOf call on Base() captures both the
    // store and the devices.
    fs::path StoreRoot() const { return sys_.Base() / "store" / "nimbrelwin"; }
    LinuxRegistryOptions Options() const { return {StoreRoot(), sys_.Root()}; }

    // Writes the value file as the store keeps it, without the store's own write, which
    // would already set power/control.
    void Store(std::string_view hardware, std::string_view suffix, std::string_view text) {
        // Begins with the same store/nimbrelwin as StoreRoot(); if the two drift apart, the code
        // under test looks in an empty place.
        const fs::path key = fs::path("store/nimbrelwin/SYSTEM/CurrentControlSet/Enum/PCI") /
                             hardware / suffix / "Device Parameters" / "StorPort";
        // A value is kept as a file whose name is an equals sign followed by the value's name,
        // inside the folder of its key.
        sys_.WriteFile((key / "=DisableRuntimePowerManagement").string(), text);
    }
    std::string Control(std::string_view name) const {
        return ReadText(sys_.DeviceDir(name) / "power" / "control");
    }

    FakeSysfs sys_;
};

constexpr std::string_view kPair1 = "VEN_E1A5&DEV_C550&SUBSYS_00000000&REV_01";
// The SUBSYS part puts the subsystem ID ahead of its vendor: B7E4D3C0 stands for subsystem 0xB7E4
// of vendor 0xD3C0, as in the device at 0000:05:00.0.
constexpr std::string_view kPair2 = "VEN_E1A5&DEV_C512&SUBSYS_B7E4D3C0&REV_01";

TEST_F(StoredPowerSettingsTest, AfterABootEveryStoredValueGoesBackToItsDevice) {
    sys_.AddFunction(Function("0000:03:00.0", 0xE1A5, 0xC550, 0, 0));
    sys_.AddFunction(Function("0000:05:00.0", 0xE1A5, 0xC512, 0xD3C0, 0xB7E4));
    sys_.AddFunction(Function("0000:06:00.0", 0xE1A5, 0xC550, 0, 0));
    // The last five digits of the suffix give the location: 03000 is bus 03, device 00, function
    // 0. That is how two devices with identical hardware IDs, here 03 and 06, can hold different
    // values.
    Store(kPair1, "3&0&0&03000", "REG_DWORD 0x00000001\n");
    Store(kPair2, "3&0&0&05000", "REG_DWORD 0x00000001\n");
    Store(kPair1, "3&0&0&06000", "REG_DWORD 0x00000000\n");
    // Taken after the values are stored, so the comparison at the end covers only what applying
    // them changed.
    auto before = FilesOf(sys_.Base());

    const StoredPowerSettingsResult result = ApplyStoredPowerSettings(Options());
    EXPECT_EQ(result.applied, 3u);
    EXPECT_EQ(result.notApplied, 0u);
    EXPECT_TRUE(result.unreadable.empty());
    EXPECT_EQ(Control("0000:03:00.0"), "on");
    EXPECT_EQ(Control("0000:05:00.0"), "on");
    // A stored 0 gives auto and a stored 1 gives on. An untouched device reads auto with a line
    // feed, as the later tests show, so the missing line feed proves that this one was written.
    EXPECT_EQ(Control("0000:06:00.0"), "auto");

    // Nothing else changed: no rescan, no driver bind or unbind, the store as it was.
    auto after = FilesOf(sys_.Base());
    for (const char* name : {"0000:03:00.0", "0000:05:00.0", "0000:06:00.0"}) {
        const std::string control =
            (sys_.DeviceDir(name) / "power" / "control").lexically_relative(sys_.Base()).string();
        // The three control files are meant to differ, so they are dropped from both snapshots
        // before the rest is compared.
        before.erase(control);
        after.erase(control);
    }
    EXPECT_EQ(after, before);
}

TEST_F(StoredPowerSettingsTest, OnlyPresentDevicesWhoseOwnFieldsMatchAreTouched) {
    // The pair's digits stand only in the location suffix: the device itself does not match.
    sys_.AddFunction(Function("0000:07:00.0", 0x8086, 0x1234, 0, 0));
    Store("VEN_8086&DEV_1234&SUBSYS_00000000&REV_01", "3&0&0&07000", "REG_DWORD 0x00000001\n");
    // Stored for a device that is gone.
    Store(kPair1, "3&0&0&09000", "REG_DWORD 0x00000001\n");

    const StoredPowerSettingsResult result = ApplyStoredPowerSettings(Options());
    EXPECT_EQ(result.applied, 0u);
    // A value that can be read but has no matching device is counted here and is not reported as
    // unreadable.
    EXPECT_EQ(result.notApplied, 2u);
    EXPECT_TRUE(result.unreadable.empty());
    EXPECT_EQ(Control("0000:07:00.0"), "auto\n");
}

TEST_F(StoredPowerSettingsTest, AMissingStoreHoldsNothing) {
    sys_.AddFunction(Function("0000:03:00.0", 0xE1A5, 0xC550, 0, 0));
    const StoredPowerSettingsResult result = ApplyStoredPowerSettings(Options());
    // Both counts are unsigned, so a sum of zero means that each is zero.
    EXPECT_EQ(result.applied + result.notApplied, 0u);
    EXPECT_TRUE(result.unreadable.empty());
    EXPECT_EQ(Control("0000:03:00.0"), "auto\n");
}

TEST_F(StoredPowerSettingsTest, AStoreThatCannotBeReadIsReported) {
    sys_.AddFunction(Function("0000:03:00.0", 0xE1A5, 0xC550, 0, 0));
    sys_.AddFunction(Function("0000:06:00.0", 0xE1A5, 0xC550, 0, 0));
    // The value has the wrong type for this setting, which makes it unreadable instead of merely
    // not applied. Its entry must contain the location so that the reader can find it.
    Store(kPair1, "3&0&0&03000", "REG_SZ on\n");
    Store(kPair1, "3&0&0&06000", "REG_DWORD 0x00000001\n");
    const StoredPowerSettingsResult garbled = ApplyStoredPowerSettings(Options());
    ASSERT_EQ(garbled.unreadable.size(), 1u);
    EXPECT_NE(garbled.unreadable[0].find("03000"), std::string::npos) << garbled.unreadable[0];
    EXPECT_EQ(Control("0000:03:00.0"), "auto\n");
    EXPECT_EQ(Control("0000:06:00.0"), "on"); // the readable rest is still applied

    // The folder has to go before a file can take its name. The whole device list is then
    // unreadable, which yields one entry and not one per value.
    fs::remove_all(StoreRoot() / "SYSTEM" / "CurrentControlSet" / "Enum" / "PCI");
    sys_.WriteFile("store/nimbrelwin/SYSTEM/CurrentControlSet/Enum/PCI", "not a folder");
    EXPECT_EQ(ApplyStoredPowerSettings(Options()).unreadable.size(), 1u);
}

// What --apply-power-settings says and how it ends: 2 whenever a part of the store could not
// be read, so that the boot unit shows the failure.
class AtBootTest;

struct AtBootCase {
    const char* name;
    std::function<void(AtBootTest&)> arrange;
    int status;
    std::string out;
    std::string err; // "<store>" for the store's folder
};

class AtBootTest : public StoredPowerSettingsTest,
                   public ::testing::WithParamInterface<AtBootCase> {
  public:
    void Arrange() {
        sys_.AddFunction(Function("0000:03:00.0", 0xE1A5, 0xC550, 0, 0));
        sys_.AddFunction(Function("0000:06:00.0", 0xE1A5, 0xC550, 0, 0));
        GetParam().arrange(*this);
    }
    void StoreBoth(std::string_view first) {
        Store(kPair1, "3&0&0&03000", first);
        Store(kPair1, "3&0&0&06000", "REG_DWORD 0x00000001\n");
    }
    void PciIsAFile() {
        sys_.WriteFile("store/nimbrelwin/SYSTEM/CurrentControlSet/Enum/PCI", "not a folder");
    }
};

const AtBootCase kAtBoot[] = {
    {"NoStore", [](AtBootTest&) {}, 0,
     "nimbrelwin: 0 stored power setting(s) applied, 0 not applied\n", ""},
    {"EveryValueApplied", [](AtBootTest& t) { t.StoreBoth("REG_DWORD 0x00000000\n"); }, 0,
     "nimbrelwin: 2 stored power setting(s) applied, 0 not applied\n", ""},
    {"AValueOfAnotherType", [](AtBootTest& t) { t.StoreBoth("REG_SZ on\n"); }, 2,
     "nimbrelwin: 1 stored power setting(s) applied, 0 not applied\n",
     "nimbrelwin: cannot read the stored power settings: <store>/SYSTEM/CurrentControlSet/Enum/"
     "PCI/VEN_E1A5&DEV_C550&SUBSYS_00000000&REV_01/3&0&0&03000/Device Parameters/StorPort/"
     "=DisableRuntimePowerManagement\n"},
    {"AFolderThatIsAFile", [](AtBootTest& t) { t.PciIsAFile(); }, 2,
     "nimbrelwin: 0 stored power setting(s) applied, 0 not applied\n",
     "nimbrelwin: cannot read the stored power settings: "
     "<store>/SYSTEM/CurrentControlSet/Enum/PCI\n"},
};

TEST_P(AtBootTest, SaysWhatWasAppliedAndEndsWithTwoOnAnUnreadableStore) {
    Arrange();
    std::ostringstream out, err;
    EXPECT_EQ(ApplyStoredPowerSettingsAtBoot(Options(), out, err), GetParam().status);
    EXPECT_EQ(out.str(), GetParam().out);
    std::string said = err.str();
    const std::string store = StoreRoot().string();
    for (std::size_t at = said.find(store); at != std::string::npos; at = said.find(store)) {
        said.replace(at, store.size(), "<store>");
    }
    EXPECT_EQ(said, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(Cases, AtBootTest, ::testing::ValuesIn(kAtBoot),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel::test
