#include "hw/ControllerScan.h"
#include "hw/BenchSetup.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace nimbrel {
namespace {

using test::BenchJson;
using test::LoadBench;

using Location = std::tuple<int, int, int>;

// A walk over an empty bus reads four ID bytes at function 0 of every device number.
constexpr std::uint64_t kEmptyBusReads = 4ull * 256 * 32;

// configReads builds on kEmptyBusReads, which is 32768. A device present at function 0 adds 1 read
// for its multi-function flag, a multi-function device adds 7 * 4 for the IDs of functions 1-7,
// and each recorded controller adds 8 version bytes.
struct ScanCase {
    const char* name;
    std::string devices;
    std::vector<Location> found;
    std::uint64_t configReads;
};

// The text in extra must be JSON fields without a leading comma, because the comma is added here
// only when there is something to append.
std::string Dev(const char* location, const char* vendor, const char* device,
                const char* extra = "") {
    std::string s = std::string(R"({"location":")") + location + R"(","vendorId":")" + vendor +
                    R"(","deviceId":")" + device + "\"";
    if (*extra != '\0') {
        s += std::string(",") + extra;
    }
    return s + "}";
}

std::string Orvik(const char* location, const char* extra = "") {
    return Dev(location, "0xE1A5", "0xC512", extra);
}

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, FindsControllersInBusOrder) {
    const ScanCase& tc = GetParam();
    auto bench = LoadBench(BenchJson(tc.devices));
    ASSERT_NE(bench, nullptr);
    ControllerTable table;
    ScanControllers(*bench, table);
    std::vector<Location> found;
    for (std::size_t i = 0; i < table.count; ++i) {
        const auto& s = table.slots[i];
        found.emplace_back(s.bus, s.device, s.function);
    }
    // Comparing whole vectors checks order and number together, so a missing, extra or swapped
    // controller fails.
    EXPECT_EQ(found, tc.found);
    EXPECT_EQ(bench->Counters().configReads, tc.configReads);
    // The scan identifies controllers by config reads alone; it neither changes their power state
    // nor needs a mapped window.
    EXPECT_EQ(bench->Counters().configWrites, 0u);
    EXPECT_EQ(bench->Counters().registerReads + bench->Counters().registerWrites, 0u);
}

// Function 0 decides whether functions 1-7 are probed. If either of its IDs is 0xFFFF the device
// counts as absent and its multi-function flag is not even read, hence the bare kEmptyBusReads. If
// it is present but single-function, a controller at function 1 stays unseen. Function 0 need not
// be a controller itself: in BehindMultiFunctionFound the total is 32768 + 1 + 28 + 8 = 32805.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanTest,
    ::testing::Values(
        ScanCase{"SingleFunctionController", Orvik("03:00.0"), {{3, 0, 0}}, kEmptyBusReads + 1 + 8},
        ScanCase{"VendorAllOnesHidesFunctions",
                 Dev("02:04.0", "0xFFFF", "0x1234", R"("multiFunction":true)") + "," +
                     Orvik("02:04.1"),
                 {},
                 kEmptyBusReads},
        ScanCase{"DeviceAllOnesHidesFunctions",
                 Dev("02:04.0", "0x8086", "0xFFFF", R"("multiFunction":true)") + "," +
                     Orvik("02:04.1"),
                 {},
                 kEmptyBusReads},
        ScanCase{"BehindMultiFunctionFound",
                 Dev("05:01.0", "0x8086", "0x1234", R"("multiFunction":true)") + "," +
                     Orvik("05:01.1"),
                 {{5, 1, 1}},
                 kEmptyBusReads + 1 + 7 * 4 + 8},
        ScanCase{"BehindSingleFunctionNeverProbed",
                 Dev("05:01.0", "0x8086", "0x1234") + "," + Orvik("05:01.1"),
                 {},
                 kEmptyBusReads + 1},
        ScanCase{"MultiFunctionControllerAndSibling",
                 Orvik("07:00.0", R"("multiFunction":true)") + "," + Orvik("07:00.3"),
                 {{7, 0, 0}, {7, 0, 3}},
                 kEmptyBusReads + 1 + 7 * 4 + 2 * 8},
        ScanCase{"BenchFileOrderDoesNotMatter",
                 Orvik("05:00.0") + "," + Orvik("02:01.0") + "," + Orvik("02:00.0"),
                 {{2, 0, 0}, {2, 1, 0}, {5, 0, 0}},
                 kEmptyBusReads + 3 * (1 + 8)},
        ScanCase{
            "UnlistedDeviceIdIgnored", Dev("03:00.0", "0xE1A5", "0xC513"), {}, kEmptyBusReads + 1},
        ScanCase{"OtherVendorsIgnored",
                 Dev("00:1f.0", "0x8086", "0xA102") + "," + Dev("0a:00.0", "0xE1A5", "0xC522"),
                 {{10, 0, 0}},
                 kEmptyBusReads + 2 + 8},
        ScanCase{"ControllerOnBusZeroStillCounted",
                 Orvik("00:03.0"),
                 {{0, 3, 0}},
                 kEmptyBusReads + 1 + 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanControllers, AllSupportedIdsMatch) {
    std::string devices;
    const char* ids[] = {"0xC511", "0xC512", "0xC520", "0xC521", "0xC522"};
    // Every ID gets a bus of its own, 01 to 05, so each is matched at function 0 and does not
    // depend on a neighbour's multi-function flag.
    for (int i = 0; i < 5; ++i) {
        // Appended piece by piece: GCC 12 at -O3 warns of a false overlap in "literal" + string.
        const std::string loc = std::string("0").append(std::to_string(i + 1)).append(":00.0");
        devices += i ? "," : "";
        devices += Dev(loc.c_str(), "0xE1A5", ids[i]);
    }
    auto bench = LoadBench(BenchJson(devices));
    ASSERT_NE(bench, nullptr);
    ControllerTable table;
    ScanControllers(*bench, table);
    EXPECT_EQ(table.count, 5);
}

// Seventeen controllers are one more than the table holds. The one on bus 17 must be left out
// although it comes first in the JSON, since bus order decides who gets a slot.
TEST(ScanControllers, KeepsFirstSixteenAndReadsNothingMore) {
    std::string devices;
    // Listed from bus 0x11 down so the file order is the reverse of the bus order.
    for (int bus = 17; bus >= 1; --bus) {
        char loc[16];
        std::snprintf(loc, sizeof loc, "%02x:00.0", bus);
        devices += bus == 17 ? "" : ",";
        devices += Orvik(loc);
    }
    auto bench = LoadBench(BenchJson(devices));
    ASSERT_NE(bench, nullptr);
    ControllerTable table;
    ScanControllers(*bench, table);
    ASSERT_EQ(table.count, 16);
    // Bus 0 is empty, so slot 0 holds bus 1 and slot 15 holds bus 16.
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(table.slots[i].bus, i + 1) << i;
    }
    // Buses 0-15 fully, then device 0 of bus 16, which fills the last slot.
    const std::uint64_t deviceNumbers = 16 * 32 + 1;
    // 513 device numbers at 4 reads make 2052, and 16 controllers at 9 reads make 144, for 2196 in
    // all. A scan that went on after filling the last slot would read more.
    EXPECT_EQ(bench->Counters().configReads, deviceNumbers * 4 + 16 * (1 + 8));
}

TEST(ScanControllers, ClearsPreviousContentAndCopiesVersionBytes) {
    auto bench =
        LoadBench(BenchJson(Orvik("04:02.0", R"("configVersion":"01 02 03 04 05 06 07 08")")));
    ASSERT_NE(bench, nullptr);
    ControllerTable table;
    table.count = 3;
    for (auto& s : table.slots) {
        s.bus = 9;
        s.vendorId = 0x1234;
        s.foundVendorId = 0x1234;
        s.registerBase = 0x1000;
        s.window = 0x5000;
        s.flash.known = true;
        s.flashVersionText = "old";
        s.spiNameText = "old";
        s.capacityText = "old";
        s.detectedPart = s.flash.part;
        s.flashVersion = FlashVersionBytes{1, 2, 3, 4, 5, 6};
    }
    ScanControllers(*bench, table);
    ASSERT_EQ(table.count, 1);
    const auto& s0 = table.slots[0];
    EXPECT_EQ(s0.configVersion, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(s0.foundVendorId, 0xE1A5);
    EXPECT_EQ(s0.foundDeviceId, 0xC512);
    EXPECT_EQ(s0.vendorId, 0);
    EXPECT_EQ(s0.window, 0u);
    EXPECT_TRUE(s0.flashVersionText.empty());
    EXPECT_FALSE(s0.detectedPart || s0.flashVersion);
    for (std::size_t i = 1; i < kMaxControllers; ++i) {
        const auto& s = table.slots[i];
        EXPECT_EQ(s.bus, 0);
        EXPECT_EQ(s.foundVendorId, 0);
        EXPECT_EQ(s.registerBase, 0u);
        EXPECT_EQ(s.window, 0u);
        EXPECT_FALSE(s.flash.known);
        EXPECT_TRUE(s.spiNameText.empty() && s.capacityText.empty() && s.flashVersionText.empty());
        EXPECT_FALSE(s.detectedPart || s.flashVersion);
    }
}

} // namespace
} // namespace nimbrel
