// The power-state check with the capability cache on: one walk per open, then one read of the
// control/status byte per register access, a full walk again when that byte reads all ones;
// with it off, a walk per access.
#include "hw/BenchSetup.h"
#include "hw/ControllerAccess.h"
#include "hw/WindowRegisters.h"
#include "support/ForwardingIo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace nimbrel {
namespace {

using test::BenchJson;
using test::ControllerJson;
using test::LoadBench;
using test::RecordAt;

// Opens the controller at 01:00.0 with the cache on and forgets the open's own accesses.
ControllerRecord OpenCached(sim::Bench& bench, VeskIo& io) {
    ControllerRecord rec = RecordAt(1, 0, 0);
    EXPECT_TRUE(OpenController(io, rec, true));
    bench.ResetCounters();
    return rec;
}

struct CountCase {
    const char* name;
    std::string extra;
    std::optional<bool> cache;       // the open's cache choice; none: as it opens by default
    std::uint64_t openConfigReads;   // 64 header bytes, then the two checks around SPI_CFG
    std::uint64_t accessConfigReads; // of each later register access
};

class CountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountTest, ConfigReadsOfTheOpenAndOfEachAccess) {
    const CountCase& tc = GetParam();
    auto bench = LoadBench(BenchJson(ControllerJson("01:00.0", tc.extra)));
    ASSERT_NE(bench, nullptr);
    ControllerRecord rec = RecordAt(1, 0, 0);
    ASSERT_TRUE(tc.cache ? OpenController(*bench, rec, *tc.cache) : OpenController(*bench, rec));
    EXPECT_EQ(bench->Counters().configReads, tc.openConfigReads);
    EXPECT_EQ(bench->Counters().configWrites, 0u);
    for (int i = 0; i < 3; ++i) {
        bench->ResetCounters();
        ReadRegister8(*bench, rec, kSpiCtrl);
        EXPECT_EQ(bench->Counters(), (sim::BusCounters{tc.accessConfigReads, 0, 1, 0})) << i;
        bench->ResetCounters();
        WriteRegister8(*bench, rec, kSpiCtrl, 0x10);
        EXPECT_EQ(bench->Counters(), (sim::BusCounters{tc.accessConfigReads, 0, 0, 1})) << i;
    }
    bench->UnmapVeskIO(rec.window, kWindowLength);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountTest,
    ::testing::Values(
        // Walk: pointer, ID, control/status; then the cached byte alone.
        CountCase{"FirstInList", "", true, 64 + 3 + 1, 1},
        CountCase{"SecondInList", R"("pmCapability":"second")", true, 64 + 5 + 1, 1},
        // Nothing found, nothing kept: every check walks as without the cache.
        CountCase{"NoCapabilityList", R"("pmCapability":"noList")", true, 64 + 1 + 1, 1},
        // Pointer, then ID and next pointer of the list's two entries.
        CountCase{"ListWithoutPmEntry", R"("pmCapability":"none")", true, 64 + 2 * 5, 5},
        CountCase{"LoopingList", R"("pmCapability":"loop")", true,
                  64 + 2 * (1 + 2 * kMaxCapabilityVisits), 1 + 2 * kMaxCapabilityVisits},
        // Without the cache every check is a walk: pointer, ID, control/status.
        CountCase{"CacheOff", "", false, 64 + 2 * 3, 3},
        CountCase{"CacheOffByDefault", "", std::nullopt, 64 + 2 * 3, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PmCapabilityCache, ControllerThatFallsAsleepIsWokenThroughTheCachedByte) {
    auto bench = LoadBench(
        BenchJson(ControllerJson("01:00.0", R"("pmCapability":"second","pmcsr":"0xA4")")));
    ASSERT_NE(bench, nullptr);
    ControllerRecord rec = OpenCached(*bench, *bench);
    ASSERT_TRUE(rec.pmCache.found);
    const std::uint8_t pmcsr = rec.pmCache.pmcsr;
    // Something else puts it in D3hot and turns decoding off behind the tool's back.
    bench->PCI_Write_Byte(1, 0, 0, pmcsr, 0xA7);
    bench->PCI_Write_Byte(1, 0, 0, kCfgCommand, 0x00);
    bench->ResetCounters();
    ReadRegister8(*bench, rec, kSpiCtrl);
    // One read, then the same two writes the walk makes.
    EXPECT_EQ(bench->Counters(), (sim::BusCounters{1, 2, 1, 0}));
    EXPECT_EQ(bench->ConfigByte(0, pmcsr), 0xA4);
    EXPECT_EQ(bench->ConfigByte(0, kCfgCommand), kCommandMemoryAndMaster);
    bench->UnmapVeskIO(rec.window, kWindowLength);
}

TEST(PmCapabilityCache, EveryOpenWalksAfresh) {
    auto bench = LoadBench(BenchJson(ControllerJson("01:00.0")));
    ASSERT_NE(bench, nullptr);
    ControllerRecord rec = OpenCached(*bench, *bench);
    ReadRegister8(*bench, rec, kSpiCtrl);
    EXPECT_EQ(bench->Counters().configReads, 1u);
    bench->UnmapVeskIO(rec.window, kWindowLength);
    bench->ResetCounters();
    ASSERT_TRUE(OpenController(*bench, rec, true));
    EXPECT_EQ(bench->Counters().configReads, 64u + 3 + 1);
    bench->UnmapVeskIO(rec.window, kWindowLength);
    // An open without the cache forgets what the last one found.
    bench->ResetCounters();
    ASSERT_TRUE(OpenController(*bench, rec, false));
    bench->ResetCounters();
    ReadRegister8(*bench, rec, kSpiCtrl);
    EXPECT_EQ(bench->Counters().configReads, 3u);
    bench->UnmapVeskIO(rec.window, kWindowLength);
}

// Configuration reads of the controller read all ones while `gone` is set, as when the
// function has left the bus.
class VanishingIo final : public test::ForwardingIo {
  public:
    using ForwardingIo::ForwardingIo;
    std::uint8_t PCI_Read_BYTE(std::uint32_t b, std::uint32_t d, std::uint32_t f,
                               std::uint32_t o) override {
        return gone ? 0xFF : inner_.PCI_Read_BYTE(b, d, f, o);
    }
    bool gone = false;
};

// Counts the configuration reads that reach the machine and can make one read all ones.
class CountingIo final : public test::ForwardingIo {
  public:
    using ForwardingIo::ForwardingIo;
    std::uint8_t PCI_Read_BYTE(std::uint32_t b, std::uint32_t d, std::uint32_t f,
                               std::uint32_t o) override {
        ++reads;
        const std::uint8_t v = inner_.PCI_Read_BYTE(b, d, f, o);
        if (allOnesAt && *allOnesAt == o) {
            allOnesAt.reset();
            return 0xFF;
        }
        return v;
    }
    std::uint64_t reads = 0;
    std::optional<std::uint32_t> allOnesAt;
};

TEST(PmCapabilityCache, GoneFunctionIsWalkedInFullAndNothingIsWritten) {
    auto bench = LoadBench(BenchJson(ControllerJson("01:00.0")));
    ASSERT_NE(bench, nullptr);
    VanishingIo gone(*bench);
    CountingIo io(gone);
    ControllerRecord rec = OpenCached(*bench, io);
    gone.gone = true;
    io.reads = 0;
    ReadRegister8(io, rec, kSpiCtrl);
    // The cached byte, then the walk as without the cache: all ones never name a PM
    // capability, so the list is followed to the visit limit. Taken for a sleeping
    // controller, the byte would have been written back.
    EXPECT_EQ(io.reads, 1u + 1 + 2 * kMaxCapabilityVisits);
    EXPECT_EQ(bench->Counters().configWrites, 0u);
    EXPECT_FALSE(rec.pmCache.found);
    bench->UnmapVeskIO(rec.window, kWindowLength);
}

TEST(PmCapabilityCache, OneAllOnesReadWalksAgainAndKeepsWhatTheWalkFinds) {
    auto bench = LoadBench(
        BenchJson(ControllerJson("01:00.0", R"("powerState":"D0","pmCapability":"second")")));
    ASSERT_NE(bench, nullptr);
    CountingIo io(*bench);
    ControllerRecord rec = OpenCached(*bench, io);
    const std::uint8_t pmcsr = rec.pmCache.pmcsr;
    io.allOnesAt = pmcsr;
    io.reads = 0;
    ReadRegister8(io, rec, kSpiCtrl);
    // The cached byte (all ones), then pointer, ID, next, PM ID, control/status: in D0, so
    // nothing is written.
    EXPECT_EQ(io.reads, 1u + 5);
    EXPECT_EQ(bench->Counters().configWrites, 0u);
    EXPECT_TRUE(rec.pmCache.found);
    EXPECT_EQ(rec.pmCache.pmcsr, pmcsr);
    io.reads = 0;
    ReadRegister8(io, rec, kSpiCtrl);
    EXPECT_EQ(io.reads, 1u);
    bench->UnmapVeskIO(rec.window, kWindowLength);
}

} // namespace
} // namespace nimbrel
