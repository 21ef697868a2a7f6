/*
 * Checks which devices have their DisableRuntimePowerManagement value written, under which
 * registry key, with what data, and what result the caller gets. Instance IDs flow from a device
 * list through the identity test to the key path and then to the registry write. The bench
 * supplies both the list and the registry, and its journal and stored values show what was written
 * and what was left alone. One test swaps in a scripted device list to feed IDs that the bench's
 * own devices do not provide.
 */
#include "PowerBench.h"

#include "power/PowerIdentity.h"
#include "power/RuntimePowerSwitch.h"

#include <gtest/gtest.h>

namespace nimbrel::test {
namespace {

// The ID of the device built from separate parts further down. The SUBSYS field holds the
// subsystem ID first and its vendor second: 0xB7E4 and 0xD3C0 give B7E4D3C0.
constexpr const char* kDevice03 = "PCI\\VEN_E1A5&DEV_C550&SUBSYS_B7E4D3C0&REV_01\\3&0&0&03000";

// The key path already ends in a backslash, so the value name follows it directly.
std::string RegistryLine(std::string_view instanceId, std::string_view data, bool ok) {
    return "registry HKLM\\" + PowerManagementKeyPath(instanceId) +
           "DisableRuntimePowerManagement REG_DWORD " + std::string(data) +
           (ok ? " ok" : " failed");
}

TEST(PowerIdentity, KeyPathHoldsTheInstanceIdUnchanged) {
    EXPECT_EQ(PowerManagementKeyPath("PCI\\VEN_E1A5&DEV_C550&SUBSYS_B7E4D3C0&REV_01\\S"),
              "SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_E1A5&DEV_C550&SUBSYS_B7E4D3C0&REV_01\\S"
              "\\Device Parameters\\StorPort\\");
}

struct IdentityCase {
    // Names the situation for the reader of the table; the generated test names use the case index
    // instead.
    const char* what;
    const char* instanceId;
    bool matches;
};

class IdentityTest : public ::testing::TestWithParam<IdentityCase> {};

// Each case is one bench device with that instance ID: a match is written, anything else not.
TEST_P(IdentityTest, DecidesWhetherTheDeviceIsWritten) {
    const IdentityCase& c = GetParam();
    EXPECT_EQ(MatchesPowerManagementIdentity(c.instanceId), c.matches);
    // The ID is given whole rather than built from vendor and device numbers, which allows forms
    // such as one that starts with "E1A5".
    PowerBench bench({PmDevice{.location = "05:00.0", .instanceId = c.instanceId}});
    sim::BenchPlatform& platform = bench.Platform();
    // True is expected for non-matching IDs too, so the result alone cannot show whether a write
    // took place. The stored values below settle that.
    EXPECT_TRUE(SetDisableRuntimePowerManagement(platform.Devices(), platform.Registry(), 1));
    EXPECT_EQ(platform.StoredDword(PowerManagementKeyPath(c.instanceId), kPmValueName),
              c.matches ? std::optional<std::uint32_t>(1) : std::nullopt);
    // Counting the values as well catches a write that landed under some other key.
    EXPECT_EQ(platform.StoredValueCount(), c.matches ? 1U : 0U);
}

// An ID matches when both texts of one pair, E1A5 with C550 or D3C0 with B7E4, occur somewhere
// after index 0. Case matters, while position and order do not: "D3C0&B7E4" in the suffix is
// enough. In "E1A5\VEN_E1A5&DEV_C550" the search for E1A5 stops at index 0, so the ID is refused.
// Texts from different pairs, such as E1A5 with B7E4, do not add up to a match.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityTest,
    ::testing::Values(
        IdentityCase{"pair 1", "PCI\\VEN_E1A5&DEV_C550&SUBSYS_00000000&REV_01\\4&0&0&00E0", true},
        IdentityCase{"pair 2, other vendor",
                     "PCI\\VEN_1B4B&DEV_9230&SUBSYS_B7E4D3C0&REV_11\\3&0&0&05000", true},
        IdentityCase{"vendor without device",
                     "PCI\\VEN_E1A5&DEV_C520&SUBSYS_00000000&REV_01\\3&0&0&05000", false},
        IdentityCase{"device digits in lower case",
                     "PCI\\VEN_E1A5&DEV_c550&SUBSYS_00000000&REV_01\\3&0&0&05000", false},
        IdentityCase{"vendor in lower case",
                     "PCI\\VEN_e1a5&DEV_C550&SUBSYS_00000000&REV_01\\3&0&0&05000", false},
        IdentityCase{"C550 only in the suffix",
                     "PCI\\VEN_E1A5&DEV_C520&SUBSYS_00000000&REV_01\\3&0&C550&05000", true},
        IdentityCase{"pair 2 in the suffix",
                     "PCI\\VEN_8086&DEV_1234&SUBSYS_00000000&REV_01\\D3C0&B7E4", true},
        IdentityCase{"vendor at index 0", "E1A5\\DEV_C550&SUBSYS_00000000\\3&0&0&05000", false},
        // The first occurrence decides: a later one does not rescue a hit at index 0.
        IdentityCase{"vendor at index 0 and again later", "E1A5\\VEN_E1A5&DEV_C550\\3&0&0&05000",
                     false},
        IdentityCase{"subsystem vendor at index 0", "D3C0\\SUBSYS_B7E4\\3&0&0&05000", false},
        IdentityCase{"one text of each pair",
                     "PCI\\VEN_E1A5&DEV_1234&SUBSYS_B7E40000&REV_01\\3&0&0&05000", false},
        IdentityCase{"device at index 0, vendor later", "C550\\VEN_E1A5\\3&0&0&05000", false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(RuntimePowerSwitch, WritesTheDwordUnderTheDevicesStorPortKey) {
    PowerBench bench({PmDevice{.location = "03:00.0",
                               .vendorId = "0xE1A5",
                               .deviceId = "0xC550",
                               .subsystemVendorId = "0xD3C0",
                               .subsystemId = "0xB7E4"},
                      PmDevice{.location = "00:1f.2"}});
    sim::BenchPlatform& platform = bench.Platform();
    EXPECT_TRUE(SetDisableRuntimePowerManagement(platform.Devices(), platform.Registry(), 1));
    // Writing 0 stores a value and does not delete the old one: the final check expects a stored
    // 0, which an absent value would not equal.
    EXPECT_TRUE(SetDisableRuntimePowerManagement(platform.Devices(), platform.Registry(), 0));
    // Two lines for two calls, both for the first device; the second device adds none.
    const std::vector<std::string> expected{RegistryLine(kDevice03, "1", true),
                                            RegistryLine(kDevice03, "0", true)};
    EXPECT_EQ(platform.JournalLines(), expected);
    EXPECT_EQ(bench.JournalFile(), expected);
    EXPECT_EQ(platform.StoredDword(PowerManagementKeyPath(kDevice03), kPmValueName), 0U);
}

TEST(RuntimePowerSwitch, TheDataIsTheValueWidenedWithItsSign) {
    PowerBench bench({});
    // The signed byte keeps its sign when widened: -128 (0x80) becomes 0xFFFFFF80, where widening
    // without the sign would give 128.
    const struct {
        std::int8_t value;
        std::uint32_t data;
    } cases[] = {{1, 1}, {0, 0}, {-1, 0xFFFFFFFF}, {-128, 0xFFFFFF80}, {127, 127}};
    // The cases share one bench and one value, so each overwrites the last, and the newest journal
    // line is the one to read.
    for (const auto& c : cases) {
        EXPECT_TRUE(WriteLocalMachineDword(bench.Platform().Registry(), "SOFTWARE\\Test\\", "Value",
                                           c.value));
        EXPECT_EQ(bench.Platform().StoredDword("SOFTWARE\\Test\\", "Value"), c.data);
        // The journal prints the data as an unsigned decimal number, so -1 shows up as 4294967295.
        EXPECT_EQ(bench.Platform().JournalLines().back(),
                  "registry HKLM\\SOFTWARE\\Test\\Value REG_DWORD " + std::to_string(c.data) +
                      " ok");
    }
}

PmDevice Matching(std::string location, bool fails) {
    return PmDevice{.location = std::move(location),
                    .vendorId = "0xE1A5",
                    .deviceId = "0xC550",
                    .registryWriteFails = fails};
}

TEST(RuntimePowerSwitch, TheLastMatchingDeviceDecides) {
    // An earlier failure is forgotten once a later matching device succeeds, so "fail then
    // succeed" gives true. The reverse order gives false.
    const struct {
        const char* what;
        bool firstFails;
        bool secondFails;
        bool result;
    } cases[] = {{"succeed then fail", false, true, false},
                 {"fail then succeed", true, false, true},
                 {"both fail", true, true, false},
                 {"both succeed", false, false, true}};
    for (const auto& c : cases) {
        // A device that does not match sits between and after them and changes nothing.
        PowerBench bench({Matching("03:00.0", c.firstFails), PmDevice{.location = "04:00.0"},
                          Matching("05:00.0", c.secondFails), PmDevice{.location = "06:00.0"}});
        sim::BenchPlatform& platform = bench.Platform();
        EXPECT_EQ(SetDisableRuntimePowerManagement(platform.Devices(), platform.Registry(), 1),
                  c.result)
            << c.what;
        // Indexes 0 and 2 are the matching devices; 1 and 3 are the ones placed between and after
        // them.
        const auto& id03 = bench.Bench().Devices()[0].instanceId;
        const auto& id05 = bench.Bench().Devices()[2].instanceId;
        // Both lines are expected in every case, so a failed first write must not end the loop
        // early.
        EXPECT_EQ(platform.JournalLines(),
                  (std::vector<std::string>{RegistryLine(id03, "1", !c.firstFails),
                                            RegistryLine(id05, "1", !c.secondFails)}))
            << c.what;
    }
}

TEST(RuntimePowerSwitch, NothingToWriteIsASuccess) {
    PowerBench none({PmDevice{.location = "00:1f.2"}, PmDevice{.location = "02:00.0"}});
    EXPECT_TRUE(
        SetDisableRuntimePowerManagement(none.Platform().Devices(), none.Platform().Registry(), 1));
    EXPECT_TRUE(none.Platform().JournalLines().empty());
    EXPECT_EQ(none.Platform().StoredValueCount(), 0U);

    // This bench does hold a matching device, but the list of devices cannot be obtained. Nothing
    // is written, and the call still reports success.
    PowerBench unlisted({Matching("03:00.0", false)}, "\"deviceListFails\": true,");
    EXPECT_TRUE(SetDisableRuntimePowerManagement(unlisted.Platform().Devices(),
                                                 unlisted.Platform().Registry(), 1));
    EXPECT_TRUE(unlisted.Platform().JournalLines().empty());
}

// A device list whose entries could not all be read, or do not fit the ID buffer.
class ScriptedDevices final : public DeviceEnumerator {
  public:
    explicit ScriptedDevices(InstanceIdList ids) : ids_(std::move(ids)) {}
    // An empty outer optional would mean that the list as a whole failed; an empty entry inside it
    // means that one ID could not be read. A copy is returned, so repeated calls give the same
    // list.
    std::optional<InstanceIdList> PresentInstanceIds() override { return ids_; }

  private:
    InstanceIdList ids_;
};

TEST(RuntimePowerSwitch, UnreadableAndOversizedIdsAreSkipped) {
    PowerBench bench({});
    // Starts with an ID that would match, so only its length can keep it from being written.
    const std::string tooLong = std::string(kDevice03) + std::string(4096, '0');
    // E1A5 stands before the embedded null and C550 after it. A search over the full string length
    // would find both and match; one that stops at the null finds only the vendor.
    const std::string cut = std::string("PCI\\VEN_E1A5&DEV_1234") + '\0' + "C550";
    // The good ID comes last, which shows that the three before it are skipped without ending the
    // walk.
    ScriptedDevices devices({std::nullopt, tooLong, cut, std::string(kDevice03)});
    EXPECT_TRUE(SetDisableRuntimePowerManagement(devices, bench.Platform().Registry(), 1));
    EXPECT_EQ(bench.Platform().JournalLines(),
              (std::vector<std::string>{RegistryLine(kDevice03, "1", true)}));
}

} // namespace
} // namespace nimbrel::test
