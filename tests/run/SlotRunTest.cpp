// The controller work of a run: where the bar stands while slots end out of order, work that
// breaks off inside a slot, and records that never point into a table that is gone.
#include "update/SlotRun.h"
#include "RunHarness.h"
#include "app/ControlIds.h"
#include "hw/ControllerScan.h"
#include "support/ForwardingIo.h"
#include "update/ControllerInfo.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

struct BarCase {
    std::string name;
    std::vector<std::size_t> counted;  // slots of the run that move the bar
    std::vector<std::size_t> finished; // of those, the ones that have ended
    int position;
};

class BarPositions : public ::testing::TestWithParam<BarCase> {};

TEST_P(BarPositions, StandsAfterTheLeadingFinishedSlots) {
    const BarCase& c = GetParam();
    std::array<bool, kMaxControllers> counted{};
    std::array<bool, kMaxControllers> waiting{};
    for (std::size_t s : c.counted) {
        counted[s] = waiting[s] = true;
    }
    for (std::size_t s : c.finished) {
        waiting[s] = false;
    }
    EXPECT_EQ(BarPosition(counted, waiting), c.position);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BarPositions,
    ::testing::Values(
        BarCase{"NothingFinished", {0, 1, 2}, {}, 0},
        BarCase{"OneAtATimeAfterSlot1", {0, 1, 2}, {0, 1}, 2},
        BarCase{"HighSlotsEndedFirst", {0, 1, 2, 15}, {1, 2, 15}, 0},
        BarCase{"GapStopsTheBar", {0, 1, 2, 3}, {0, 2, 3}, 1},
        // Slots that do not count (skipped, empty) neither hold the bar back nor move it.
        BarCase{"SkippedSlotBetween", {0, 2}, {0, 2}, 3},
        BarCase{"SkippedLastSlot", {0, 1}, {0, 1}, 2},
        BarCase{"AllSixteen",
                {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                16}),
    [](const auto& info) { return info.param.name; });

// Lets everything through to the bench but throws std::bad_alloc on the register write
// number `failAt` to the window of the controller at `failBase`, as a worker out of memory
// would. Side-by-side workers get a throwing view of their own over their lane.
class BreakingIo final : public ForwardingIo {
  public:
    struct Shared {
        std::mutex mutex;
        std::uint32_t failBase = 0;
        std::uint64_t failAt = 0;
        std::uint64_t writes = 0;
        std::map<MappedAddress, std::uint32_t> windows; // mapped address -> physical
    };

    BreakingIo(VeskIo& inner, std::shared_ptr<Shared> shared)
        : ForwardingIo(inner), shared_(std::move(shared)) {}

    MappedAddress MapVeskIO(std::uint32_t physical, std::uint32_t length) override {
        const MappedAddress address = inner_.MapVeskIO(physical, length);
        const std::lock_guard lock(shared_->mutex);
        shared_->windows[address] = physical;
        return address;
    }
    void WriteMEM(MappedAddress address, std::uint32_t size, const void* buffer) override {
        {
            const std::lock_guard lock(shared_->mutex);
            auto it = shared_->windows.upper_bound(address);
            if (it != shared_->windows.begin()) {
                --it;
                const bool failing =
                    it->second >= shared_->failBase && it->second - shared_->failBase < 0x2000;
                if (failing && ++shared_->writes == shared_->failAt) {
                    throw std::bad_alloc();
                }
            }
        }
        inner_.WriteMEM(address, size, buffer);
    }
    WorkerAccess SideBySideWorker(std::size_t worker) override {
        const WorkerAccess lane = inner_.SideBySide()->SideBySideWorker(worker);
        lanes_.push_back(std::make_unique<BreakingIo>(lane.io ? *lane.io : inner_, shared_));
        return {lanes_.back().get(), lane.clock};
    }

  private:
    std::shared_ptr<Shared> shared_;
    std::vector<std::unique_ptr<BreakingIo>> lanes_;
};

// BAR 0 of a found controller, where its register window lies.
std::uint32_t Bar0Of(VeskIo& io, const ControllerRecord& r) {
    std::uint32_t bar = 0;
    for (std::uint32_t k = 0; k < 4; ++k) {
        bar |= std::uint32_t{io.PCI_Read_BYTE(r.bus, r.device, r.function, 0x10 + k)} << (8 * k);
    }
    return bar & 0xFFFFFFF0u;
}

class BrokenSlot : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BrokenSlot, EndsFailedWithItsAccessFinishedAndTheOthersRunOn) {
    DialogHarness h(BenchOf({Controller("01:00.0"), Controller("02:00.0"), Controller("03:00.0")}));
    sim::Bench& bench = *h.Bench();
    ControllerTable table;
    ScanControllers(bench, table);
    ASSERT_EQ(table.count, 3);

    auto shared = std::make_shared<BreakingIo::Shared>();
    shared->failBase = Bar0Of(bench, table.slots[1]);
    shared->failAt = 2000; // well inside the programming of the image
    BreakingIo io(bench, shared);

    const std::vector<std::uint8_t> image = Image(2, 7);
    SlotRunPlan plan;
    plan.table = table;
    plan.image = image;
    plan.imageSize = static_cast<std::uint32_t>(image.size());
    plan.parallel = GetParam();
    for (std::size_t s = 0; s < 3; ++s) {
        plan.slots.push_back(SlotWork{.slot = s, .update = true});
    }

    std::mutex mutex;
    std::map<std::size_t, SlotResult> results;
    const SlotRunSink sink{.statusText = [](std::size_t, std::string) {},
                           .progress = {},
                           .finished =
                               [&](SlotResult r) {
                                   const std::lock_guard lock(mutex);
                                   EXPECT_TRUE(results.emplace(r.slot, r).second);
                               }};
    RunSlots(HwAccess{io, bench}, plan, sink);

    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].code, StatusCode::UpdatePass);
    EXPECT_EQ(results[1].code, StatusCode::UpdateFail);
    EXPECT_NE(results[1].problem.find("bad_alloc"), std::string::npos) << results[1].problem;
    EXPECT_EQ(results[2].code, StatusCode::UpdatePass);
    EXPECT_TRUE(results[0].problem.empty());
    // The broken slot had begun its first attempt; the report says so, as for the others.
    EXPECT_EQ(results[0].attempts, std::optional<std::uint32_t>(1));
    EXPECT_EQ(results[1].attempts, std::optional<std::uint32_t>(1));
    EXPECT_TRUE(FlashStartsWith(bench, 0, image));
    EXPECT_TRUE(FlashStartsWith(bench, 2, image));
    // Nothing of the broken slot outlives it: window unmapped, grant withdrawn.
    EXPECT_EQ(bench.OpenMappings(), 0u);
    EXPECT_EQ(bench.OutstandingGrantRequests(), 0u);
    ASSERT_TRUE(results[1].record.has_value());
    EXPECT_EQ(results[1].record->window, 0u);
}

INSTANTIATE_TEST_SUITE_P(Jobs, BrokenSlot, ::testing::Values(1u, 3u));

TEST(StartRunBrokenSlot, TheRunSaysWhyCountsTheSlotFailedAndFinishes) {
    // The same fault seen from the Start button: the reason on standard error, the other slot
    // passes.
    TempDir dir;
    HarnessMachine machine(BenchOf({Controller("01:00.0"), Controller("02:00.0")}), dir.Path());
    ControllerTable probe;
    ScanControllers(*machine.Bench(), probe);
    auto shared = std::make_shared<BreakingIo::Shared>();
    shared->failBase = Bar0Of(*machine.Bench(), probe.slots[0]);
    BreakingIo io(*machine.Bench(), shared);
    std::ostringstream out, err;
    auto app = machine.Context(io, dir.Path().string(), "", out, err);
    app->jobs = 2;
    RecordingSurface surface;
    ScriptedPrompter prompter;
    prompter.answers.push_back(PromptAnswer::No);
    dir.Write("new.bin", AsText(Image(2, 7)));
    UpdateOptions options;
    options.updateFirmware = 1;
    options.firmwarePath = (dir.Path() / "new.bin").string();
    options.deviceSelected.fill(1);
    ASSERT_TRUE(SaveSettings(SettingsPathFor(dir.Path().string()), options));

    CNimbrelDlg dialog(*app, surface, prompter);
    dialog.OnInitDialog();
    shared->writes = 0;
    shared->failAt = 2000; // armed once start-up has read the controllers
    surface.Click(dialog, kIdStart);

    EXPECT_EQ(dialog.Session().slotStatus()[0], StatusCode::UpdateFail);
    EXPECT_EQ(dialog.Session().slotStatus()[1], StatusCode::UpdatePass);
    EXPECT_EQ(dialog.Session().failCount(), 1u);
    EXPECT_EQ(dialog.Session().passCount(), 1u);
    EXPECT_NE(err.str().find("Dev 0: the work broke off"), std::string::npos) << err.str();
    EXPECT_EQ(ProgressPositions(surface).back(), 2);
    EXPECT_EQ(machine.Bench()->OpenMappings(), 0u);
}

TEST(ControllerRecords, ACopyWorksOnItsOwnOnceTheTableItCameFromIsGone) {
    DialogHarness h(BenchOf({Controller("01:00.0"), Controller("02:00.0")}));
    sim::Bench& bench = *h.Bench();
    HwAccess hw{bench, bench};
    std::optional<ControllerTable> source(std::in_place);
    ScanControllers(bench, *source);
    ASSERT_EQ(source->count, 2);
    for (std::size_t s = 0; s < source->count; ++s) {
        ReadControllerInfo(hw, *source, s, {});
        ASSERT_TRUE(source->slots[s].flash.known) << s;
    }
    const std::string partText = source->slots[1].spiNameText;
    ControllerTable copied = *source;
    ControllerTable assigned;
    assigned = *source;
    const ControllerRecord single = source->slots[1];
    source.reset();
    EXPECT_EQ(single.spiNameText, partText);
    EXPECT_EQ(single.window, 0u);
    for (ControllerTable* t : {&copied, &assigned}) {
        for (std::size_t s = 0; s < t->count; ++s) {
            ControllerRecord& r = t->slots[s];
            EXPECT_EQ(r.flash.part.jedecId, single.flash.part.jedecId) << s;
            r.spiNameText.clear();
            // Each operation binds the copy's own record; nothing of the gone table is used.
            ReadControllerInfo(hw, *t, s, {});
            EXPECT_EQ(r.spiNameText, partText) << s;
            EXPECT_TRUE(r.flash.known) << s;
            EXPECT_EQ(r.window, 0u) << s;
        }
        EXPECT_EQ(bench.OpenMappings(), 0u);
        EXPECT_EQ(bench.OutstandingGrantRequests(), 0u);
    }
}

} // namespace
} // namespace nimbrel::test
