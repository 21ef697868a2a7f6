// Side-by-side work: workers on different controllers, each on a clock of its own, leave what
// one thread working through the controllers in turn leaves, in the modelled time of a machine
// whose configuration accesses share one path.

#include "SimTestSupport.h"
#include "support/ForwardingIo.h"

#include <algorithm>
#include <thread>

namespace nimbrel::sim::test {
namespace {

constexpr int kControllers = 3;

std::string BenchText(const std::string& latency) {
    std::string s = "{" + latency + R"("devices": [)";
    for (int i = 0; i < kControllers; ++i) {
        s += std::string(i ? "," : "") + R"({ "location": "0)" + std::to_string(i + 3) +
             R"(:00.0", "vendorId": "0xE1A5", "deviceId": "0xC512",
                "flash": { "part": "W25X40CL", "content": { "fill": "0xFF" } } })";
    }
    return s + "]}";
}

// A host's work on one controller: the power-state check's three configuration reads before
// each register access, a page programmed and polled until the flash is ready, then read back.
void Work(VeskIo& io, MillisecondClock& clock, Bench& bench, int controller) {
    const std::uint32_t bus = 3 + static_cast<std::uint32_t>(controller);
    class CheckedIo final : public nimbrel::test::ForwardingIo {
      public:
        CheckedIo(VeskIo& io, std::uint32_t bus) : ForwardingIo(io), bus_(bus) {}
        void ReadMEM(MappedAddress a, std::uint32_t n, void* out) override {
            Check();
            inner_.ReadMEM(a, n, out);
        }
        void WriteMEM(MappedAddress a, std::uint32_t n, const void* in) override {
            Check();
            inner_.WriteMEM(a, n, in);
        }

      private:
        void Check() {
            const std::uint8_t p = inner_.PCI_Read_BYTE(bus_, 0, 0, 0x34);
            inner_.PCI_Read_BYTE(bus_, 0, 0, p);
            inner_.PCI_Read_BYTE(bus_, 0, 0, p + 4u);
        }
        std::uint32_t bus_;
    } checked(io, bus);

    const MappedAddress window = io.MapVeskIO(
        (Bar0Of(bench, static_cast<std::size_t>(controller)) & 0xFFFFFFF1) + 0x1000, 4096);
    ASSERT_NE(window, 0u);
    Wire wire(checked, window);
    std::vector<std::uint8_t> page(256);
    for (std::size_t k = 0; k < page.size(); ++k) {
        page[k] = static_cast<std::uint8_t>(k * 7 + static_cast<std::size_t>(controller));
    }
    wire.Op(0x06);
    wire.Program(0x1000, page);
    const std::uint64_t start = clock.NowMs();
    while ((wire.Status() & 0x01) != 0 && clock.NowMs() - start < 100) {
    }
    EXPECT_EQ(wire.ReadFlash(0x1000, page.size()), page) << "controller " << controller;
}

struct SideCase {
    const char* name;
    const char* latency;
};

class SideBySide : public ::testing::TestWithParam<SideCase> {};

TEST_P(SideBySide, WorkersLeaveWhatOneThreadLeavesInTheModelledTime) {
    const SideCase& c = GetParam();
    // Each controller's work alone, on a bench of its own: its time and its configuration time.
    std::uint64_t longestUs = 0, configReads = 0;
    for (int k = 0; k < kControllers; ++k) {
        auto alone = MakeBench(BenchText(c.latency));
        Work(*alone, *alone, *alone, k);
        longestUs = std::max(longestUs, alone->NowUs());
        configReads += alone->Counters().configReads;
    }
    // All of them, one after the other on the configuration path.
    auto path = MakeBench(BenchText(c.latency));
    for (std::uint64_t i = 0; i < configReads; ++i) {
        path->PCI_Read_BYTE(0, 0, 0, 0);
    }
    const std::uint64_t configUs = path->NowUs();

    auto inTurn = MakeBench(BenchText(c.latency));
    for (int k = 0; k < kControllers; ++k) {
        Work(*inTurn, *inTurn, *inTurn, k);
    }

    auto side = MakeBench(BenchText(c.latency));
    side->BeginSideBySide(kControllers);
    std::vector<std::thread> workers;
    for (int k = 0; k < kControllers; ++k) {
        const WorkerAccess own = side->SideBySideWorker(static_cast<std::size_t>(k));
        ASSERT_NE(own.io, nullptr);
        ASSERT_NE(own.clock, nullptr);
        workers.emplace_back([&, own, k] { Work(*own.io, *own.clock, *side, k); });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    side->EndSideBySide();

    for (std::size_t k = 0; k < kControllers; ++k) {
        EXPECT_EQ(side->FlashMemory(k), inTurn->FlashMemory(k)) << "controller " << k;
    }
    EXPECT_EQ(side->Counters(), inTurn->Counters());
    EXPECT_EQ(side->OpenMappings(), 0u);
    EXPECT_EQ(side->BadAccesses(), 0u);
    EXPECT_EQ(side->NowUs(), std::max(longestUs, configUs));
    EXPECT_LT(side->NowUs(), inTurn->NowUs());
}

INSTANTIATE_TEST_SUITE_P(
    Latencies, SideBySide,
    ::testing::Values(
        // Window accesses dominate: the workers' own times overlap.
        SideCase{"WindowBound", R"("latency": {"configReadUs": 0.1, "mmioReadUs": 5,
                                    "mmioWriteUs": 5},)"},
        // Configuration reads dominate: they queue on the one path.
        SideCase{"ConfigBound", R"("latency": {"configReadUs": 30, "mmioReadUs": 0.5,
                                    "mmioWriteUs": 0.1},)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Which lane (thread) takes which item changes nothing: the items go, in their planned order,
// each to the line free earliest, even when one thread does them all.
TEST(SideBySide, ModelledTimeDependsOnThePlanNotOnWhichThreadTookWhat) {
    const std::string text = BenchText(R"("latency": {"mmioReadUs": 5, "mmioWriteUs": 5},)");
    std::vector<std::uint64_t> aloneUs;
    std::uint64_t configReads = 0;
    for (int k = 0; k < kControllers; ++k) {
        auto alone = MakeBench(text);
        Work(*alone, *alone, *alone, k);
        aloneUs.push_back(alone->NowUs());
        configReads += alone->Counters().configReads;
    }
    // Two lines: item 0 and item 1 each start one; item 2 goes to whichever frees first.
    std::vector<std::uint64_t> lines{aloneUs[0], aloneUs[1]};
    *std::min_element(lines.begin(), lines.end()) += aloneUs[2];
    const std::uint64_t plannedUs = *std::max_element(lines.begin(), lines.end());

    using Takes = std::vector<std::pair<std::size_t, int>>; // (lane, item) in the order done
    const std::vector<Takes> ways{
        {{0, 0}, {1, 1}, {0, 2}},
        {{1, 0}, {0, 1}, {1, 2}},
        {{0, 0}, {0, 1}, {0, 2}}, // the second thread never started
        {{1, 2}, {0, 1}, {1, 0}}, // done out of order
    };
    for (const Takes& way : ways) {
        auto bench = MakeBench(text);
        bench->BeginSideBySide(2);
        for (const auto& [lane, item] : way) {
            const WorkerAccess own = bench->SideBySideWorker(lane);
            bench->SideBySideItem(lane, static_cast<std::size_t>(item));
            Work(*own.io, *own.clock, *bench, item);
        }
        bench->EndSideBySide();
        EXPECT_GE(plannedUs, configReads); // configuration reads cost 1 us each
        EXPECT_EQ(bench->NowUs(), plannedUs) << "way starting with lane " << way[0].first;
    }
}

// Only a backend that models time has the hooks; a machine seen through another object has
// them where the machine has.
TEST(SideBySide, TheBenchOffersItsHooksAndAForwarderPassesThemOn) {
    auto bench = MakeBench(BenchText(""));
    VeskIo& io = *bench;
    EXPECT_EQ(io.SideBySide(), static_cast<SideBySideWork*>(bench.get()));
    nimbrel::test::ForwardingIo through(*bench);
    ASSERT_NE(through.SideBySide(), nullptr);
    through.SideBySide()->BeginSideBySide(2);
    const WorkerAccess lane = through.SideBySide()->SideBySideWorker(1);
    EXPECT_NE(lane.io, nullptr);
    EXPECT_NE(lane.clock, nullptr);
    through.SideBySide()->EndSideBySide();
    nimbrel::test::ForwardingIo twice(through);
    EXPECT_NE(twice.SideBySide(), nullptr);
}

TEST(SideBySide, WorkOnAnotherControllerStartsOnAWholeMillisecond) {
    auto bench = MakeBench(BenchText(""));
    Wire first(*bench, 0);
    first.Read8(kCfg); // taken up at 0
    EXPECT_EQ(bench->NowUs(), 0u) << "0.5 us are not a whole microsecond yet";
    first.Read8(kCfg);
    EXPECT_EQ(bench->NowUs(), 1u);
    Wire second(*bench, 1);
    second.Read8(kCfg); // taken up at 1 ms, then 0.5 us
    EXPECT_EQ(bench->NowUs(), 1000u);
    second.Read8(kCfg);
    EXPECT_EQ(bench->NowUs(), 1001u);
    first.Read8(kCfg); // back again: 2 ms
    EXPECT_EQ(bench->NowUs(), 2000u);
    EXPECT_EQ(bench->Counters().registerReads, 5u);
}

} // namespace
} // namespace nimbrel::sim::test
