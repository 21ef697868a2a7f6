/*
 * Checks a registry that keeps keys as folders and DWORD values as small text files, and that
 * passes one value of a PCI device on to its sysfs power/control file. A write goes through
 * CreateKey, SetDword and Flush; the tests then look at the store tree, the fake sysfs files and
 * QueryDword. Most of the rules concern names: what is escaped, what is too long, and what may be
 * created or deleted beside the value files. The later tests drive the same registry through
 * SetDisableRuntimePowerManagement, with instance IDs supplied by the device enumerator.
 */
#include "FakeSysfs.h"

#include "platform/linux/LinuxDeviceEnumerator.h"
#include "platform/linux/LinuxMachineRegistry.h"
#include "platform/linux/RegistryPath.h"
#include "power/PowerIdentity.h"
#include "power/RuntimePowerSwitch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <unistd.h>

namespace nimbrel::test {
namespace {

using namespace linux_platform;
namespace fs = std::filesystem;

// Every file and directory below `dir`, relative to it.
std::set<std::string> TreeOf(const fs::path& dir) {
    std::set<std::string> entries;
    // The iterator lists a link to a directory but does not descend into it, so nothing behind a
    // link shows up in the result.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        entries.insert(entry.path().lexically_relative(dir).string());
    }
    return entries;
}

// Holds one fake machine per test. The registry is built anew on each call to Registry(), so a
// value read back after Write() must have come from the files and not from an object's memory.
class LinuxRegistryTest : public ::testing::Test {
  protected:
    fs::path StoreRoot() const { return sys_.Base() / "store" / "nimbrelwin"; }
    LinuxMachineRegistry Registry() const {
        return LinuxMachineRegistry({StoreRoot(), sys_.Root()});
    }
    // Returns false when the key cannot be created or the value cannot be set. Flush runs in both
    // value cases and does not affect the result.
    bool Write(std::string_view key, std::string_view value, std::uint32_t data) {
        LinuxMachineRegistry registry = Registry();
        auto handle = registry.CreateKey(key);
        if (!handle) {
            return false;
        }
        const bool ok = handle->SetDword(value, data);
        handle->Flush();
        return ok;
    }

    FakeSysfs sys_;
};

TEST_F(LinuxRegistryTest, AKeyPathBecomesNestedFoldersAndAValueAFile) {
    ASSERT_TRUE(Write("SYSTEM\\CurrentControlSet\\Enum\\X\\Device Parameters\\StorPort\\",
                      "DisableRuntimePowerManagement", 1));
    const fs::path file = StoreRoot() / "SYSTEM" / "CurrentControlSet" / "Enum" / "X" /
                          "Device Parameters" / "StorPort" / "=DisableRuntimePowerManagement";
    // The value file starts with "=", which key folders escape when it leads their name, so a
    // value and a subkey of the same name can stand side by side.
    EXPECT_EQ(ReadText(file), "REG_DWORD 0x00000001\n");
    EXPECT_TRUE(Write("SYSTEM\\CurrentControlSet\\Enum\\X\\Device Parameters\\StorPort\\",
                      "DisableRuntimePowerManagement", 0xFFFFFFFF));
    EXPECT_EQ(ReadText(file), "REG_DWORD 0xFFFFFFFF\n");
    EXPECT_EQ(
        Registry().QueryDword("SYSTEM\\CurrentControlSet\\Enum\\X\\Device Parameters\\StorPort",
                              "DisableRuntimePowerManagement"),
        0xFFFFFFFFU);
}

TEST_F(LinuxRegistryTest, EmptyComponentsAreSkippedAndNamesCompareWithoutCase) {
    // Leading, doubled and trailing backslashes create no folders. The first write fixes the
    // spelling on disk; the second finds those names despite its different case and replaces 7
    // with 9 instead of adding a second tree.
    ASSERT_TRUE(Write("\\Software\\\\Vendor\\", "Level", 7));
    ASSERT_TRUE(Write("SOFTWARE\\vendor", "LEVEL", 9));
    EXPECT_EQ(TreeOf(StoreRoot()),
              (std::set<std::string>{"Software", "Software/Vendor", "Software/Vendor/=Level"}));
    EXPECT_EQ(Registry().QueryDword("software\\VENDOR\\", "level"), 9U);
    EXPECT_EQ(Registry().QueryDword("software\\VENDOR\\", "other"), std::nullopt);
    EXPECT_EQ(Registry().QueryDword("software\\missing", "level"), std::nullopt);
}

TEST_F(LinuxRegistryTest, NoKeyPathOrValueNameLeavesTheRoot) {
    const auto outsideBefore = TreeOf(sys_.Base());
    // The length is needed: built from the literal alone, the string would end at the NUL and hold
    // just "a".
    const std::string withNul("a\0b", 3);
    const struct {
        std::string key;
        std::string value;
    } cases[] = {
        {"..\\..\\..\\etc", "passwd"},
        {"..", ".."},
        {".\\.\\x", "."},
        {"a/../../b", "../../escape"},
        {"/etc\\cron.d", "/etc/passwd"},
        {withNul, withNul},
        {"=x\\%2E%2E", "%tmp-1"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Write(c.key, c.value, 1)) << c.key;
        EXPECT_EQ(Registry().QueryDword(c.key, c.value), 1U) << c.key;
    }
    // Everything written lies under the store's root.
    auto outsideAfter = TreeOf(sys_.Base());
    // Drops the store itself, so any entry left over that was not there before was written outside
    // it.
    std::erase_if(outsideAfter, [](const std::string& e) { return e.starts_with("store"); });
    EXPECT_EQ(outsideAfter, outsideBefore);
    for (const std::string& entry : TreeOf(StoreRoot())) {
        for (const auto& part : fs::path(entry)) {
            EXPECT_NE(part, "..");
            EXPECT_NE(part, ".");
        }
    }
    // A component made of dots would be a path step, so its dots are escaped: each ".." becomes
    // the plain folder name %2E%2E.
    EXPECT_TRUE(fs::exists(StoreRoot() / "%2E%2E" / "%2E%2E" / "%2E%2E" / "etc" / "=passwd"));
    EXPECT_TRUE(fs::exists(StoreRoot() / "a%2F..%2F..%2Fb" / "=..%2F..%2Fescape"));
    EXPECT_TRUE(fs::exists(StoreRoot() / "a%00b" / "=a%00b"));
    // The percent sign is itself escaped as %25. A key literally named %2E%2E therefore becomes
    // %252E%252E and cannot meet the folder of "..", and the value %tmp-1 cannot pass for a
    // temporary file.
    EXPECT_TRUE(fs::exists(StoreRoot() / "%3Dx" / "%252E%252E" / "=%25tmp-1"));
}

TEST(RegistryPath, ComponentsAreEscapedOneToOne) {
    // The empty parts between and after backslashes vanish, "." and ".." are escaped, and a slash
    // inside a component becomes %2F. An equals sign is escaped only in front: "=d" gives %3Dd
    // while "e=f" stays.
    EXPECT_EQ(KeyPathToDirectories("A\\\\.\\..\\b/c\\=d\\e=f\\"),
              (std::vector<std::string>{"A", "%2E", "%2E%2E", "b%2Fc", "%3Dd", "e=f"}));
    // The limit is 255 bytes for one file name, counted after escaping. 100 slashes at three bytes
    // each make 300 and fail although the input is short.
    EXPECT_EQ(KeyPathToDirectories(std::string(255, 'k')).value().size(), 1U);
    EXPECT_EQ(KeyPathToDirectories(std::string(256, 'k')), std::nullopt);
    EXPECT_EQ(KeyPathToDirectories(std::string(100, '/')), std::nullopt); // 300 bytes escaped
    EXPECT_EQ(ValueFileName(""), "=");
    // The leading "=" takes one byte, so 255 characters make a 256-byte name.
    EXPECT_EQ(ValueFileName(std::string(255, 'v')), std::nullopt);
}

TEST_F(LinuxRegistryTest, AComponentTooLongForAFileNameFails) {
    LinuxMachineRegistry registry = Registry();
    EXPECT_EQ(registry.CreateKey("ok\\" + std::string(300, 'k')), nullptr);
    // The key itself opens here; it is the value's name that fails, and only at SetDword.
    auto key = registry.CreateKey("ok");
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(key->SetDword(std::string(300, 'v'), 1));
}

TEST_F(LinuxRegistryTest, AFileWhereAKeyShouldBeFailsTheKey) {
    ASSERT_TRUE(Write("Blocked", "v", 1));
    // A regular file now holds the name that the key Blocked\Sub needs for its folder.
    sys_.WriteFile("store/nimbrelwin/Blocked/Sub", "not a folder");
    EXPECT_FALSE(Write("Blocked\\Sub\\Deeper", "v", 1));
}

// The identity behind kPmKey03. Changing a field here without changing the SUBSYS, VEN, DEV or REV
// text there makes the key name a device that is not present.
FakePciFunction PmDevice(std::string name) {
    FakePciFunction f;
    f.name = std::move(name);
    f.vendorId = 0xE1A5;
    f.deviceId = 0xC550;
    f.subsystemVendorId = 0xD3C0;
    f.subsystemId = 0xB7E4;
    f.revision = 1;
    return f;
}

constexpr std::string_view kPmKey03 =
    "SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_E1A5&DEV_C550&SUBSYS_B7E4D3C0&REV_01\\3&0&0&03000"
    "\\Device Parameters\\StorPort\\";

TEST_F(LinuxRegistryTest, ThePowerManagementValueOfAPciDeviceSetsItsPowerControl) {
    const fs::path dir = sys_.AddFunction(PmDevice("0000:03:00.0"));
    // The sense is inverted: 1 disables runtime power management, which Linux expresses as "on"
    // (stay powered), and 0 gives "auto". The second write uses another case for the value's name
    // and must still be recognised.
    ASSERT_TRUE(Write(kPmKey03, "DisableRuntimePowerManagement", 1));
    EXPECT_EQ(ReadText(dir / "power" / "control"), "on");
    ASSERT_TRUE(Write(kPmKey03, "disableruntimepowermanagement", 0));
    EXPECT_EQ(ReadText(dir / "power" / "control"), "auto");
    EXPECT_EQ(Registry().QueryDword(kPmKey03, "DisableRuntimePowerManagement"), 0U);
    // Other values under the key are only stored.
    sys_.WriteFile(fs::relative(dir / "power" / "control", sys_.Base()).string(), "untouched");
    ASSERT_TRUE(Write(kPmKey03, "SomethingElse", 1));
    EXPECT_EQ(ReadText(dir / "power" / "control"), "untouched");
}

TEST_F(LinuxRegistryTest, APowerControlThatCannotBeSetFailsTheWriteAndStoresNothing) {
    const fs::path dir = sys_.AddFunction(PmDevice("0000:03:00.0"));
    // A directory in the file's place makes opening it for writing fail even for root, whom
    // permission bits would not stop.
    fs::remove(dir / "power" / "control");
    fs::create_directory(dir / "power" / "control"); // cannot be opened for writing
    EXPECT_FALSE(Write(kPmKey03, "DisableRuntimePowerManagement", 1));
    // The store must not report a setting that the device did not take.
    EXPECT_EQ(Registry().QueryDword(kPmKey03, "DisableRuntimePowerManagement"), std::nullopt);
    // A PCI device that is not present cannot take the value either.
    EXPECT_FALSE(Write(
        "SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_E1A5&DEV_C550&SUBSYS_B7E4D3C0&REV_01\\3&0&0&"
        "04000\\Device Parameters\\StorPort\\",
        "DisableRuntimePowerManagement", 1));
}

TEST_F(LinuxRegistryTest, TheSwitchWritesEveryMatchingDeviceOfTheFakeMachine) {
    const fs::path pm3 = sys_.AddFunction(PmDevice("0000:03:00.0"));
    FakePciFunction plain;
    plain.name = "0000:04:00.0";
    const fs::path other = sys_.AddFunction(plain);
    const fs::path pm5 = sys_.AddFunction(PmDevice("0000:05:00.0"));

    LinuxDeviceEnumerator devices(sys_.Root());
    LinuxMachineRegistry registry = Registry();
    EXPECT_TRUE(SetDisableRuntimePowerManagement(devices, registry, 1));
    EXPECT_EQ(ReadText(pm3 / "power" / "control"), "on");
    EXPECT_EQ(ReadText(pm5 / "power" / "control"), "on");
    // The newline tells the two apart: the registry writes "auto" without one, so "auto\n" is the
    // fake's initial content and proves that the file was not touched.
    EXPECT_EQ(ReadText(other / "power" / "control"), "auto\n");
    EXPECT_EQ(registry.QueryDword(kPmKey03, kPmValueName), 1U);

    // The last matching device decides.
    fs::remove(pm5 / "power" / "control");
    fs::create_directory(pm5 / "power" / "control");
    // The failure at 05:00.0 makes the whole call false, yet 03:00.0 is still switched; a false
    // result does not mean that nothing changed.
    EXPECT_FALSE(SetDisableRuntimePowerManagement(devices, registry, 0));
    EXPECT_EQ(ReadText(pm3 / "power" / "control"), "auto");
}

// One device and the power/control text expected for it: "on" when the device was switched,
// "auto\n" when the fake's initial content must survive.
struct PowerControlCase {
    const char* what;
    FakePciFunction device;
    const char* control; // power/control after the switch turned runtime PM off
};

class PowerControlTest : public LinuxRegistryTest,
                         public ::testing::WithParamInterface<PowerControlCase> {};

// The stored value follows the instance-ID text test; power/control follows the device's own
// fields only.
TEST_P(PowerControlTest, OnlyTheDevicesOwnFieldsDecideItsPowerControl) {
    const PowerControlCase& tc = GetParam();
    const fs::path dir = sys_.AddFunction(tc.device);
    LinuxDeviceEnumerator devices(sys_.Root());
    LinuxMachineRegistry registry = Registry();
    // True in each case, also where power/control stays as it was, because the value is stored all
    // the same.
    EXPECT_TRUE(SetDisableRuntimePowerManagement(devices, registry, 1)) << tc.what;
    EXPECT_EQ(ReadText(dir / "power" / "control"), tc.control) << tc.what;

    const auto ids = devices.PresentInstanceIds();
    // Guards the dereference below: the list exists, has exactly one entry, and that entry's IDs
    // could be read.
    ASSERT_TRUE(ids && ids->size() == 1 && ids->front());
    EXPECT_EQ(registry.QueryDword(PowerManagementKeyPath(*ids->front()), kPmValueName), 1U)
        << tc.what;
}

FakePciFunction Identified(std::string name, std::uint16_t vendor, std::uint16_t device,
                           std::uint16_t subVendor, std::uint16_t subDevice) {
    FakePciFunction f;
    f.name = std::move(name);
    f.vendorId = vendor;
    f.deviceId = device;
    f.subsystemVendorId = subVendor;
    f.subsystemId = subDevice;
    return f;
}

// Pair 1 matches by vendor and device, pair 2 by subsystem vendor and device while its main IDs
// match nothing. The first case has only the device half of pair 1; its location 0e:1a.5 prints as
// 0E1A5 and supplies the missing text.
INSTANTIATE_TEST_SUITE_P(
    Devices, PowerControlTest,
    ::testing::Values(
        // "E1A5" stands only in its location suffix (0E1A5): stored, never switched.
        PowerControlCase{"1234:C550 at 0e:1a.5", Identified("0000:0e:1a.5", 0x1234, 0xC550, 0, 0),
                         "auto\n"},
        PowerControlCase{"pair 1", Identified("0000:03:00.0", 0xE1A5, 0xC550, 0, 0), "on"},
        PowerControlCase{"pair 2", Identified("0000:03:00.0", 0x1234, 0x5678, 0xD3C0, 0xB7E4),
                         "on"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(LinuxRegistryTest, TheTemporaryFileNeverWritesThroughALinkPlantedAtItsName) {
    ASSERT_TRUE(Write("K", "v", 1));
    const fs::path keyDir = StoreRoot() / "K";
    const fs::path linkTarget = sys_.WriteFile("outside-hard", "keep me\n");
    const fs::path symlinkTarget = sys_.WriteFile("outside-soft", "keep me too\n");
    // Temporary files are named after the process ID and a number. Links at numbers 0 and 1 occupy
    // such names, so opening one without insisting on a new file would write into the link's
    // target.
    const std::string stem = "%tmp-" + std::to_string(::getpid()) + "-";
    fs::create_hard_link(linkTarget, keyDir / (stem + "0"));
    fs::create_symlink(symlinkTarget, keyDir / (stem + "1"));

    ASSERT_TRUE(Write("K", "v", 7));
    EXPECT_EQ(Registry().QueryDword("K", "v"), 7U);
    EXPECT_EQ(ReadText(linkTarget), "keep me\n");
    EXPECT_EQ(ReadText(symlinkTarget), "keep me too\n");
    // Two names still share the file, so the planted hard link was neither replaced nor deleted.
    EXPECT_EQ(fs::hard_link_count(linkTarget), 2U);
    EXPECT_TRUE(fs::is_symlink(keyDir / (stem + "1")));
}

TEST_F(LinuxRegistryTest, AWriteRemovesTheKeysStaleTemporaryFilesAndNothingElse) {
    ASSERT_TRUE(Write("K", "v", 1));
    ASSERT_TRUE(Write("K", "w", 2));
    const fs::path keyDir = StoreRoot() / "K";
    // Five minutes to either side of now keeps both kinds well away from the age limit.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    const auto fresh = fs::file_time_type::clock::now() + std::chrono::minutes(5);
    // The text is cut short, like that of a write that was interrupted.
    const auto plant = [&](const std::string& name, bool stale) {
        WriteText(keyDir / name, "REG_DWORD 0x0000");
        // Set either way: a fresh one stays fresh however long the test takes.
        fs::last_write_time(keyDir / name, stale ? old : fresh);
    };
    plant("%tmp-4242-0", true);  // a killed write's
    plant("%tmp-1-63", true);    // another killed write's
    plant("%tmp-4242-1", false); // a write under way
    plant("%tmp-x-1", true);     // not of our pattern
    plant("%tmp-", true);
    const fs::path outside = sys_.WriteFile("outside", "keep me\n");
    fs::last_write_time(outside, old);
    // The name fits the pattern and the target is old, but this is a link; neither it nor its
    // target may go. The old directory below likewise shows that age and name are not enough: only
    // regular files are removed.
    fs::create_symlink(outside, keyDir / "%tmp-4242-2");
    fs::create_directory(keyDir / "%tmp-4242-3");
    fs::last_write_time(keyDir / "%tmp-4242-3", old);
    fs::create_directories(StoreRoot() / "Other");
    WriteText(StoreRoot() / "Other" / "%tmp-4242-0", "another key's");
    fs::last_write_time(StoreRoot() / "Other" / "%tmp-4242-0", old);

    ASSERT_TRUE(Write("K", "v", 7));
    const std::set<std::string> tree = TreeOf(keyDir);
    // Of everything planted in this key, just %tmp-4242-0 and %tmp-1-63 are gone.
    EXPECT_EQ(tree, (std::set<std::string>{"=v", "=w", "%tmp-4242-1", "%tmp-x-1", "%tmp-",
                                           "%tmp-4242-2", "%tmp-4242-3"}));
    EXPECT_EQ(Registry().QueryDword("K", "v"), 7U);
    EXPECT_EQ(Registry().QueryDword("K", "w"), 2U);
    EXPECT_EQ(ReadText(outside), "keep me\n");
    // Only the key written to is cleared.
    EXPECT_TRUE(fs::exists(StoreRoot() / "Other" / "%tmp-4242-0"));
}

} // namespace
} // namespace nimbrel::test
