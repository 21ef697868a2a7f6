// The virtual clock and the bus counters.

#include "SimTestSupport.h"

namespace nimbrel::sim::test {
namespace {

// Charges bus accesses to a virtual clock and checks the elapsed time together with the access
// counters. The parameterised test maps a controller, makes a given number of accesses of each
// kind and compares the clock with a worked total. The plain tests show that a pause moves time
// without counting as an access, and that clearing the counters leaves the time running.
struct LatencyCase {
    const char* name;
    const char* top;
    int configReads, configWrites, registerReads, registerWrites;
    std::uint64_t expectUs;
};

class Latency : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(Latency, EveryAccessCostsItsTime) {
    const auto& c = GetParam();
    auto bench = MakeBench(OneController("", c.top));
    Wire wire(*bench);
    const std::uint64_t start = bench->NowUs();
    EXPECT_EQ(start, 0u) << "mapping is not a bus access";
    // The window first: taking the controller up at time 0 costs nothing.
    for (int i = 0; i < c.registerReads; ++i) {
        wire.Read8(kCfg);
    }
    for (int i = 0; i < c.registerWrites; ++i) {
        wire.Write8(kCfg, 0);
    }
    for (int i = 0; i < c.configReads; ++i) {
        bench->PCI_Read_BYTE(3, 0, 0, 0);
    }
    for (int i = 0; i < c.configWrites; ++i) {
        bench->PCI_Write_Byte(3, 0, 0, 0x0C, 0);
    }
    // Both views truncate: 999 configuration reads and one register read take 999.5 us, which
    // shows as 999 us and 0 ms.
    EXPECT_EQ(bench->NowUs(), c.expectUs);
    EXPECT_EQ(bench->NowMs(), c.expectUs / 1000);
    EXPECT_EQ(bench->Counters(), (BusCounters{static_cast<std::uint64_t>(c.configReads),
                                              static_cast<std::uint64_t>(c.configWrites),
                                              static_cast<std::uint64_t>(c.registerReads),
                                              static_cast<std::uint64_t>(c.registerWrites)}));
}

// Defaults sums to 1000 * 1 + 1000 * 1 + 1000 * 0.5 + 1000 * 0.1 = 2600. Custom gives 7 * 0 + 2 *
// 2.5 + 3 * 10 + 4 * 1 = 39, its last price coming from a hex string.
INSTANTIATE_TEST_SUITE_P(
    Settings, Latency,
    ::testing::Values(LatencyCase{"Defaults", "", 1000, 1000, 1000, 1000, 2600},
                      LatencyCase{"JustUnderAMillisecond", "", 999, 0, 1, 0, 999},
                      LatencyCase{"ConfigOnly", "", 2001, 0, 0, 0, 2001},
                      LatencyCase{"Custom",
                                  R"("latency": {"configReadUs": 0, "configWriteUs": 2.5,
                                       "mmioReadUs": 10, "mmioWriteUs": "0x1"},)",
                                  7, 2, 3, 4, 39},
                      LatencyCase{"Free",
                                  R"("latency": {"configReadUs": 0, "configWriteUs": 0,
                                       "mmioReadUs": 0, "mmioWriteUs": 0},)",
                                  50, 50, 50, 50, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Clock, PauseAdvancesTheClockOnly) {
    auto bench = MakeBench(R"({"devices": []})");
    bench->PauseMs(3000);
    EXPECT_EQ(bench->NowMs(), 3000u);
    EXPECT_EQ(bench->NowUs(), 3000000u);
    EXPECT_EQ(bench->Counters(), BusCounters{});
}

TEST(Clock, ResetCountersStartsAfreshButTimeRunsOn) {
    auto bench = MakeBench(R"({"devices": []})");
    bench->PCI_Read_BYTE(0, 0, 0, 0);
    bench->PCI_Write_Byte(0, 0, 0, 0, 0);
    // The counters are cleared next, so only the final time check notices this read: without its
    // 0.5 us the total would be 3.6 and show as 3.
    bench->ReadMEM(0, 1, nullptr);
    bench->ResetCounters();
    EXPECT_EQ(bench->Counters(), BusCounters{});
    bench->PCI_Read_BYTE(9, 9, 9, 9); // absent functions count as accesses too
    std::uint8_t v = 0;
    bench->ReadMEM(0x1234, 1, &v);
    bench->WriteMEM(0x1234, 1, &v);
    EXPECT_EQ(bench->Counters(), (BusCounters{1, 0, 1, 1}));
    // The fraction survives the reset: 2.5 + 1.6 = 4.1 shows as 4, while truncating each half
    // first would give 2 + 1 = 3.
    EXPECT_EQ(bench->NowUs(), 4u); // 1 + 1 + 0.5, then 1 + 0.5 + 0.1
}

} // namespace
} // namespace nimbrel::sim::test
