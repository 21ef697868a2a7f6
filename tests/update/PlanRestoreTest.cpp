// A restore planned from a loaded backup's values: which checks refuse it, in their order, what
// a refusal leaves (no work, a failed count) and what the dry run says of either.
#include "update/UpdateSession.h"

#include "flash/FlashBackup.h"
#include "support/TempDir.h"
#include "update/ThreeSlotBench.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

enum class Backup { LoadFailed, Elsewhere, OtherBoard, Incomplete, IncompleteForced, Whole };

struct Case {
    const char* name;
    Backup backup;
    std::string refusal; // empty: goes ahead
    std::optional<std::size_t> slot;
    bool forcedNote = false;
};

class PlanRestoreTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        bench_ = test::ThreeSlotBench(dir_.Path(), {1, 1, 1});
        ASSERT_NE(bench_, nullptr);
        HwAccess hw{*bench_, *bench_};
        ControllerTable table = UpdateSession::Scan(hw);
        UpdateSession::Readout(hw, table);
        session_.TakeTable(table);
        ASSERT_EQ(session_.controllers().count, 3);
    }

    RestoreRequest Request(Backup kind) const {
        const ControllerRecord& board = session_.controllers().slots[2];
        RestoreRequest r;
        r.file = "/b/02.bin";
        r.location = LocationOf(board);
        r.identity = IdentityOf(board);
        r.data.assign(0x10000, 0x5A);
        switch (kind) {
        case Backup::LoadFailed:
            r = RestoreRequest{};
            r.loadProblem = "cannot read /b/02.json";
            break;
        case Backup::Elsewhere:
            r.location.bus = 7;
            break;
        case Backup::OtherBoard:
            r.identity.deviceId ^= 1;
            break;
        case Backup::IncompleteForced:
            r.force = true;
            [[fallthrough]];
        case Backup::Incomplete:
            r.incomplete = true;
            r.incompleteReason = "cut short";
            break;
        case Backup::Whole:
            break;
        }
        return r;
    }

    test::TempDir dir_;
    std::unique_ptr<sim::Bench> bench_;
    UpdateSession session_;
};

TEST_P(PlanRestoreTest, ChecksTheBackupAgainstTheTableBeforeAnyWork) {
    const Case& c = GetParam();
    session_.BeginRun();
    const RestoreRequest request = Request(c.backup);
    const RunPlan plan = session_.PlanRestore(request);
    const ControllerRecord& board = session_.controllers().slots[2];
    const std::string location = LocationOf(board).ToString();
    // @ stands for the backup's location, % for what differs.
    std::string refusal = c.refusal;
    if (const auto at = refusal.find('@'); at != std::string::npos) {
        refusal.replace(at, 1, request.location.ToString());
    }
    if (const auto at = refusal.find('%'); at != std::string::npos) {
        refusal.replace(at, 1, IdentityDifference(IdentityOf(board), request.identity));
    }
    EXPECT_EQ(plan.refusal, refusal);
    ASSERT_TRUE(plan.restore);
    EXPECT_EQ(plan.restore->slot, c.slot);
    EXPECT_EQ(plan.restore->forcedIncomplete.has_value(), c.forcedNote);
    ASSERT_EQ(plan.slots.size(), 3u);
    for (const PlannedSlot& p : plan.slots) {
        EXPECT_EQ(p.action, c.slot == p.slot ? SlotAction::Restore : SlotAction::Skip) << p.slot;
    }
    EXPECT_EQ(plan.work.slots.size(), c.slot ? 1u : 0u);
    EXPECT_EQ(session_.failCount(), c.slot ? 0u : 1u);

    const PlanDescription said = plan.Describe(session_.controllers(), nullptr);
    ASSERT_EQ(said.verdicts.size(), 3u);
    EXPECT_EQ(said.wouldRun, c.slot ? 1u : 0u);
    const std::string closing = said.lines.back();
    if (c.slot) {
        ASSERT_EQ(said.lines.size(), 2u);
        EXPECT_EQ(said.lines.front().rfind("Dev 2: would restore /b/02.bin (", 0), 0u)
            << said.lines.front();
        EXPECT_EQ(said.verdicts[2].action, "restore");
        EXPECT_EQ(closing, "Dry run: nothing was erased or written; the restore of " + location +
                               " would go ahead");
    } else {
        EXPECT_EQ(said.lines.size(), 1u);
        EXPECT_EQ(closing, "Dry run: nothing was erased or written; the restore would be refused");
    }
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(said.verdicts[i].action, "none");
    }
}

// A refused plan run anyway: no bus access, no observer event, the refusal in the outcome.
TEST_P(PlanRestoreTest, ARunOfTheOutcomeHoldsTheRefusalOrTheRestoredSlot) {
    const Case& c = GetParam();
    session_.BeginRun();
    const RunPlan plan = session_.PlanRestore(Request(c.backup));
    const sim::BusCounters before = bench_->Counters();
    InlineWorkRunner runner;
    struct : RunObserver {
        void SlotText(std::size_t, const std::string&) override { ++events; }
        void SlotProgress(std::size_t, const FlashProgress&) override { ++events; }
        void SlotFinished(const SlotResult&) override { ++events; }
        void SlotLost(std::size_t) override { ++events; }
        int events = 0;
    } observer;
    const RunOutcome& outcome =
        session_.Execute(HwAccess{*bench_, *bench_}, plan, runner, observer);
    ASSERT_TRUE(outcome.restore);
    EXPECT_EQ(outcome.restore->refused, plan.refusal);
    EXPECT_EQ(outcome.restore->slot, c.slot);
    EXPECT_EQ(bench_->Counters() == before, !c.slot);
    EXPECT_EQ(observer.events == 0, !c.slot);
    EXPECT_EQ(outcome.failCount, c.slot ? 0u : 1u);
    EXPECT_EQ(outcome.passCount, c.slot ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanRestoreTest,
    ::testing::Values(
        Case{"LoadFailed", Backup::LoadFailed, "cannot read /b/02.json", std::nullopt},
        Case{"Elsewhere", Backup::Elsewhere, "no controller at @", std::nullopt},
        Case{"OtherBoard", Backup::OtherBoard,
             "the controller at @ is not the one the backup was taken from (%)", std::nullopt},
        Case{"Incomplete", Backup::Incomplete,
             "the backup /b/02.bin is incomplete (cut short); give --force to write it all the "
             "same",
             std::nullopt},
        Case{"IncompleteForced", Backup::IncompleteForced, "", 2, true},
        Case{"Whole", Backup::Whole, "", 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel
