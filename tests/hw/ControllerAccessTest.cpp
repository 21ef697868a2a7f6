#include "hw/ControllerAccess.h"
#include "hw/BenchSetup.h"
#include "hw/WindowRegisters.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace nimbrel {
namespace {

using test::BenchJson;
using test::ControllerJson;
using test::LoadBench;
using test::RecordAt;

// The PM capability's offset as the bench laid it out, found without the code under test.
std::uint8_t PmCapability(const sim::Bench& bench) {
    // Each entry holds its ID and then the offset of the next entry, with 0 ending the list. The
    // bound of 48 visits lets the walk return when a list loops back on itself.
    std::uint8_t p = bench.ConfigByte(0, kCfgCapabilitiesPointer);
    for (int i = 0; i < 48 && p != 0; ++i) {
        if (bench.ConfigByte(0, p) == kCapabilityIdPowerManagement) {
            return p;
        }
        p = bench.ConfigByte(0, static_cast<std::uint8_t>(p + 1));
    }
    return 0;
}

// The text in extra is raw JSON spliced into the device object. registerBase is checked on
// failures too: when mapping fails, the masked base stays in the record although window is 0.
struct OpenCase {
    const char* name;
    std::string extra;
    bool opened;
    std::uint32_t registerBase;
};

class OpenControllerTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenControllerTest, MapsWindowAboveBar0) {
    const OpenCase& tc = GetParam();
    auto bench = LoadBench(BenchJson(ControllerJson("01:00.0", tc.extra)));
    ASSERT_NE(bench, nullptr);
    ControllerRecord rec = RecordAt(1, 0, 0);
    EXPECT_EQ(OpenController(*bench, rec), tc.opened);
    // Both IDs are expected after a failed open as well, because they come from the header read
    // that precedes the BAR and mapping steps.
    EXPECT_EQ(rec.vendorId, 0xE1A5);
    EXPECT_EQ(rec.deviceId, 0xC512);
    EXPECT_EQ(rec.registerBase, tc.registerBase);
    if (!tc.opened) {
        EXPECT_EQ(rec.window, 0u);
        EXPECT_EQ(bench->OpenMappings(), 0u);
        EXPECT_EQ(bench->Counters().registerReads + bench->Counters().registerWrites, 0u);
        // The 64 reads are the header alone: a failed open ends before any register access, and so
        // before a power-state check could add three more.
        EXPECT_EQ(bench->Counters().configReads, 64u);
        return;
    }
    EXPECT_NE(rec.window, 0u);
    EXPECT_EQ(bench->OpenMappings(), 1u);
    // The window reaches the engine: SPI_CFG (0x0E at power-up) lost bits 1-3.
    std::uint8_t cfg = 0xAA;
    // Seeding cfg with 0xAA keeps a read that stored nothing from passing, since the expected
    // value is 0x00.
    bench->ReadMEM(rec.window + kSpiCfg, 1, &cfg);
    EXPECT_EQ(cfg, 0x0E & 0xF1);
    bench->UnmapVeskIO(rec.window, kWindowLength);
}

// Masking comes before the zero check: 0xFEB0000C becomes 0xFEB00000 and opens, while 0x0000000E
// becomes 0 and is refused like a plain zero BAR.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenControllerTest,
    ::testing::Values(OpenCase{"PlainBar", R"("bar0":"0xFEB00000")", true, 0xFEB00000},
                      OpenCase{"LowBits1100Cleared", R"("bar0":"0xFEB0000C")", true, 0xFEB00000},
                      OpenCase{"BarZero", R"("bar0":"0x00000000")", false, 0},
                      OpenCase{"BarOnlyMaskedBits", R"("bar0":"0x0000000E")", false, 0},
                      OpenCase{"MapFails", R"("bar0":"0xFEB00000","mapFails":true)", false,
                               0xFEB00000}),
    [](const auto& info) { return std::string(info.param.name); });

// Starting from 0xFF proves that the other bits survive: 0xFF & 0xF1 is 0xF1. The power-up value
// 0x0E ends as 0x00, which a blind write of zero would also give.
TEST(OpenController, ClearsConfigBitsOneToThreeWithReadModifyWrite) {
    auto bench =
        LoadBench(BenchJson(ControllerJson("01:00.0", R"("registers":{"spiCfg":"0xFF"})")));
    ASSERT_NE(bench, nullptr);
    ControllerRecord rec = RecordAt(1, 0, 0);
    ASSERT_TRUE(OpenController(*bench, rec));
    // Copied before the test's own ReadMEM below, so that read cannot enter the counts.
    const auto counters = bench->Counters();
    // 64 header bytes, then one power-state check (3 reads) before each of the two accesses.
    EXPECT_EQ(counters.configReads, 64u + 2 * 3);
    EXPECT_EQ(counters.configWrites, 0u);
    EXPECT_EQ(counters.registerReads, 1u);
    EXPECT_EQ(counters.registerWrites, 1u);
    std::uint8_t cfg = 0;
    bench->ReadMEM(rec.window + kSpiCfg, 1, &cfg);
    EXPECT_EQ(cfg, 0xF1);
    bench->UnmapVeskIO(rec.window, kWindowLength);
}

TEST(OpenController, RefusesAFunctionWhoseIdsDifferFromWhatTheScanFound) {
    auto bench = LoadBench(BenchJson(ControllerJson("01:00.0", R"("bar0":"0xFEB00000")")));
    ASSERT_NE(bench, nullptr);
    // One pair differs only in the device ID and the other only in the vendor ID, so each mismatch
    // must be enough by itself. The BAR is usable, which leaves the IDs as the reason for refusal.
    const std::pair<std::uint16_t, std::uint16_t> found[] = {{0xE1A5, 0xC511}, {0x1234, 0xC512}};
    for (const auto& [vendor, device] : found) {
        ControllerRecord rec = RecordAt(1, 0, 0);
        rec.foundVendorId = vendor;
        rec.foundDeviceId = device;
        EXPECT_FALSE(OpenController(*bench, rec)) << std::hex << vendor << ":" << device;
        EXPECT_EQ(rec.window, 0u);
    }
    EXPECT_EQ(bench->OpenMappings(), 0u);
    EXPECT_EQ(bench->Counters().registerReads + bench->Counters().registerWrites, 0u);
}

struct PowerCase {
    const char* name;
    std::string extra;
    std::uint64_t configReads; // of one EnsurePowerStateD0
    std::uint64_t configWrites;
    std::uint8_t command; // command byte afterwards
    std::uint8_t pmcsr;   // PM control/status low byte afterwards (when there is a PM cap)
};

class PowerStateTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerStateTest, BringsControllerToD0) {
    const PowerCase& tc = GetParam();
    auto bench = LoadBench(BenchJson(ControllerJson("01:00.0", tc.extra)));
    ASSERT_NE(bench, nullptr);
    const ControllerRecord rec = RecordAt(1, 0, 0);
    EnsurePowerStateD0(*bench, rec);
    EXPECT_EQ(bench->Counters().configReads, tc.configReads);
    EXPECT_EQ(bench->Counters().configWrites, tc.configWrites);
    EXPECT_EQ(bench->ConfigByte(0, kCfgCommand), tc.command);
    // Without a PM entry there is no control/status byte to look at, so pmcsr is not checked in
    // that case.
    if (const std::uint8_t pm = PmCapability(*bench); pm != 0) {
        EXPECT_EQ(bench->ConfigByte(0, static_cast<std::uint8_t>(pm + 4)), tc.pmcsr);
        // Now in D0: a second call only reads.
        bench->ResetCounters();
        EnsurePowerStateD0(*bench, rec);
        EXPECT_EQ(bench->Counters().configWrites, 0u);
    }
}

// Three reads are the list pointer, the first entry's ID and control/status. Waking adds two
// writes, one to control/status and one to the command byte, which is set to 0x06 outright: 0x00,
// 0x07 and 0xFF all end there. A controller already in D0 keeps its command byte, even 0x00. In
// control/status only the power state changes, so 0xA4 keeps its upper bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, PowerStateTest,
    ::testing::Values(
        PowerCase{"D0OnlyReads", R"("powerState":"D0","command":"0x00")", 3, 0, 0x00, 0x08},
        PowerCase{"D3hotRewritten", R"("powerState":"D3hot","command":"0x07")", 3, 2, 0x06, 0x08},
        PowerCase{"D3hotKeepsOtherPmcsrBits",
                  R"("powerState":"D3hot","pmcsr":"0xA4","command":"0x00")", 3, 2, 0x06, 0xA4},
        PowerCase{"D1Rewritten", R"("powerState":"D1","command":"0x02")", 3, 2, 0x06, 0x08},
        PowerCase{"D2Rewritten", R"("powerState":"D2","command":"0xFF")", 3, 2, 0x06, 0x08},
        // Pointer, first ID, its next pointer, PM ID, control/status.
        PowerCase{"SecondInListD0", R"("pmCapability":"second")", 5, 0, 0x06, 0x08},
        PowerCase{"SecondInListD3hot",
                  R"("pmCapability":"second","powerState":"D3hot","command":"0x01")", 5, 2, 0x06,
                  0x08},
        PowerCase{"NoCapabilityList", R"("pmCapability":"noList","command":"0x02")", 1, 0, 0x02,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// With no PM entry the power state is unknown, so the command byte must stay 0x03 instead of being
// set to 0x06.
TEST(EnsurePowerStateD0, ListWithoutPmEntryChangesNothing) {
    auto bench = LoadBench(
        BenchJson(ControllerJson("01:00.0", R"("pmCapability":"none","command":"0x03")")));
    ASSERT_NE(bench, nullptr);
    EnsurePowerStateD0(*bench, RecordAt(1, 0, 0));
    EXPECT_EQ(bench->Counters().configWrites, 0u);
    EXPECT_EQ(bench->ConfigByte(0, kCfgCommand), 0x03);
}

// Only the visit limit ends this walk, as the list never reaches a next pointer of 0.
TEST(EnsurePowerStateD0, LoopingListEnds) {
    auto bench = LoadBench(BenchJson(ControllerJson("01:00.0", R"("pmCapability":"loop")")));
    ASSERT_NE(bench, nullptr);
    EnsurePowerStateD0(*bench, RecordAt(1, 0, 0));
    EXPECT_EQ(bench->Counters().configWrites, 0u);
    // Pointer, then an ID and a next pointer per visit.
    EXPECT_EQ(bench->Counters().configReads, 1u + 2 * kMaxCapabilityVisits);
}

// What one register access costs in D0, with the cache and without: PmCapabilityCacheTest.

TEST(EnsurePowerStateD0, RegisterAccessWakesSleepingController) {
    auto bench =
        LoadBench(BenchJson(ControllerJson("01:00.0", R"("powerState":"D3hot","command":"0x00")")));
    ASSERT_NE(bench, nullptr);
    ControllerRecord rec = RecordAt(1, 0, 0);
    // The test never calls EnsurePowerStateD0 itself: the SPI_CFG read inside OpenController wakes
    // the controller, and the write that follows finds it in D0. Waking twice would give four
    // config writes.
    ASSERT_TRUE(OpenController(*bench, rec));
    EXPECT_EQ(bench->Counters().configWrites, 2u); // only the first access found it asleep
    EXPECT_EQ(bench->ConfigByte(0, kCfgCommand), 0x06);
    bench->UnmapVeskIO(rec.window, kWindowLength);
}

} // namespace
} // namespace nimbrel
