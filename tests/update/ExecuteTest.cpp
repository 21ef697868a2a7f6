// A plan executed: the session takes in each slot's result on the owner thread and only then
// tells the observer; the outcome says per slot what happened.
#include "update/UpdateSession.h"

#include "flash/FlashBackup.h"
#include "platform/StopRequest.h"
#include "support/TempDir.h"
#include "update/ThreeSlotBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

// What the observer heard, with the session's state at that moment.
class Recorder final : public RunObserver {
  public:
    explicit Recorder(const UpdateSession& session) : session_(session) {}

    void SlotText(std::size_t slot, const std::string& text) override {
        events.push_back("text " + std::to_string(slot) + " " + text);
    }
    void SlotProgress(std::size_t slot, const FlashProgress&) override { ++progress[slot]; }
    void SlotFinished(const SlotResult& result) override {
        events.push_back("finished " + std::to_string(result.slot) + " code " +
                         std::to_string(ToInt(session_.slotStatus()[result.slot])) + " passed " +
                         std::to_string(session_.passCount()) + " failed " +
                         std::to_string(session_.failCount()));
    }
    void SlotLost(std::size_t slot) override { events.push_back("lost " + std::to_string(slot)); }

    std::vector<std::string> events;
    std::array<int, kMaxControllers> progress{};

  private:
    const UpdateSession& session_;
};

// Slot 0 on bus 0, slots 1 and 2 holding 123456_00_01_01; the new image 123456_00_01_02.
class ExecuteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bench_ = test::ThreeSlotBench(dir_.Path(), {1, 1, 1});
        ASSERT_NE(bench_, nullptr);
        fresh_ = test::VersionImage(2);
        dir_.Write("new.bin", std::string(fresh_.begin(), fresh_.end()));
        ControllerTable table = UpdateSession::Scan(Hw());
        UpdateSession::Readout(Hw(), table);
        session_.TakeTable(table);
        choices_.firmwarePath = (dir_.Path() / "new.bin").string();
        choices_.selection.fill(SlotSelection::Selected);
        choices_.updateFirmware = true;
    }

    HwAccess Hw() { return HwAccess{*bench_, *bench_}; }
    bool Holds(std::size_t device, const std::vector<std::uint8_t>& bytes) {
        const std::vector<std::uint8_t>& flash = bench_->FlashMemory(device);
        return std::equal(bytes.begin(), bytes.end(), flash.begin());
    }

    test::TempDir dir_;
    std::unique_ptr<sim::Bench> bench_;
    UpdateSession session_;
    RunChoices choices_;
    std::vector<std::uint8_t> fresh_;
    InlineWorkRunner runner_;
};

TEST_F(ExecuteTest, EachResultIsTakenInBeforeTheObserverHearsOfIt) {
    session_.BeginRun();
    const RunPlan plan = session_.Plan(choices_, nullptr);
    Recorder recorder(session_);
    const RunOutcome& outcome = session_.Execute(Hw(), plan, runner_, recorder);

    EXPECT_EQ(recorder.events, (std::vector<std::string>{"finished 0 code 17 passed 0 failed 0",
                                                         "finished 1 code 10 passed 1 failed 0",
                                                         "finished 2 code 10 passed 2 failed 0"}));
    EXPECT_GT(recorder.progress[1], 0);
    EXPECT_EQ(recorder.progress[0], 0);
    EXPECT_TRUE(Holds(1, fresh_));
    EXPECT_TRUE(Holds(2, fresh_));
    EXPECT_EQ(outcome.passCount, 2u);
    EXPECT_EQ(outcome.failCount, 0u);
    EXPECT_EQ(outcome.notStarted, 0u);
    ASSERT_TRUE(outcome.slots[0] && outcome.slots[1] && outcome.slots[2]);
    EXPECT_EQ(outcome.slots[0]->code, StatusCode::NoDevice);
    EXPECT_FALSE(outcome.slots[0]->counted);
    EXPECT_FALSE(outcome.slots[0]->attempts);
    EXPECT_EQ(outcome.slots[1]->code, StatusCode::UpdatePass);
    EXPECT_EQ(outcome.slots[1]->attempts, 1u);
    EXPECT_TRUE(outcome.slots[1]->returned);
    EXPECT_FALSE(outcome.slots[3]);
    // The records are the ones the procedures left: the window given back.
    EXPECT_EQ(session_.controllers().slots[1].window, 0u);
    EXPECT_TRUE(session_.controllers().slots[1].flash.known);
    EXPECT_EQ(&session_.lastOutcome(), &outcome);
}

TEST_F(ExecuteTest, AnEraseSaysItsInterimTextAndCountsAsErasePass) {
    choices_.updateFirmware = false;
    choices_.erase = true;
    choices_.selection[2] = SlotSelection::NotSelected;
    session_.BeginRun();
    const RunPlan plan = session_.Plan(choices_, nullptr);
    Recorder recorder(session_);
    const RunOutcome& outcome = session_.Execute(Hw(), plan, runner_, recorder);
    ASSERT_GE(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events.front(), "finished 0 code 17 passed 0 failed 0");
    EXPECT_EQ(recorder.events[1].rfind("text 1 ", 0), 0u) << recorder.events[1];
    EXPECT_EQ(recorder.events.back(), "finished 1 code 5 passed 1 failed 0");
    EXPECT_FALSE(outcome.slots[2]);
    EXPECT_TRUE(Holds(1, std::vector<std::uint8_t>(0x10000, 0xFF)));
    EXPECT_TRUE(Holds(2, test::VersionImage(1)));
}

TEST_F(ExecuteTest, AStopBeforeTheRunLeavesEverySlotNotStarted) {
    session_.BeginRun();
    RunPlan plan = session_.Plan(choices_, nullptr);
    StopRequest stop;
    stop.Request();
    plan.work.stop = &stop;
    Recorder recorder(session_);
    const sim::BusCounters before = bench_->Counters();
    const RunOutcome& outcome = session_.Execute(Hw(), plan, runner_, recorder);
    EXPECT_EQ(bench_->Counters(), before);
    EXPECT_EQ(outcome.notStarted, 2u);
    EXPECT_FALSE(outcome.slots[1]->started);
    EXPECT_EQ(outcome.slots[1]->code, StatusCode::NoOperation);
    // Not started still counts, as "No operations." does.
    EXPECT_EQ(outcome.failCount, 2u);
    EXPECT_TRUE(Holds(1, test::VersionImage(1)));
}

// Keeps every copy it is given and says so per slot, as a backup folder would.
class KeepingBackup final : public FlashBackup {
  public:
    bool Wanted(std::size_t slot) const override { return !outcomes_.at(slot).kept; }
    bool Keep(std::size_t slot, const ControllerRecord&,
              std::span<const std::uint8_t> contents) override {
        SlotBackupOutcome& o = outcomes_.at(slot);
        o.kept = true;
        o.file = "copy-" + std::to_string(slot) + ".bin";
        o.size = static_cast<std::uint32_t>(contents.size());
        return true;
    }
    void ReadFailed(std::size_t slot, const ControllerRecord&, std::string_view reason) override {
        outcomes_.at(slot).problem = reason;
    }
    const SlotBackupOutcome& Outcome(std::size_t slot) const override { return outcomes_.at(slot); }

  private:
    std::array<SlotBackupOutcome, kMaxControllers> outcomes_{};
};

TEST_F(ExecuteTest, EachWorkedOnSlotsOutcomeSaysWhatItsBackupCameTo) {
    for (const bool backedUp : {false, true}) {
        session_.BeginRun();
        RunPlan plan = session_.Plan(choices_, nullptr);
        KeepingBackup backup;
        plan.work.backup = backedUp ? &backup : nullptr;
        Recorder recorder(session_);
        const RunOutcome& outcome = session_.Execute(Hw(), plan, runner_, recorder);
        for (const std::size_t slot : {1u, 2u}) {
            ASSERT_TRUE(outcome.slots[slot]);
            ASSERT_EQ(outcome.slots[slot]->backup.has_value(), backedUp) << slot;
            if (backedUp) {
                EXPECT_TRUE(outcome.slots[slot]->backup->kept);
                EXPECT_EQ(outcome.slots[slot]->backup->file, backup.Outcome(slot).file);
                EXPECT_EQ(outcome.slots[slot]->backup->size, 0x10000u);
            }
        }
    }
}

TEST_F(ExecuteTest, WhatTheRunNotedBeforeItsWorkStaysInItsOutcomeUntilTheNextRun) {
    session_.BeginRun();
    session_.NoteWriteProblem("settings not saved: cannot write s.ini");
    const RunPlan plan = session_.Plan(choices_, nullptr);
    Recorder recorder(session_);
    session_.Execute(Hw(), plan, runner_, recorder);
    session_.NoteStopped();
    EXPECT_EQ(session_.lastOutcome().writeProblems,
              (std::vector<std::string>{"settings not saved: cannot write s.ini"}));
    EXPECT_TRUE(session_.lastOutcome().stopped);
    EXPECT_TRUE(session_.lastOutcome().slots[1]);
    session_.BeginRun();
    EXPECT_TRUE(session_.lastOutcome().writeProblems.empty());
    EXPECT_FALSE(session_.lastOutcome().stopped);
    EXPECT_FALSE(session_.lastOutcome().slots[1]);
}

TEST_F(ExecuteTest, ARestoreIsAPlanOfOneRestoreSlot) {
    std::vector<std::uint8_t> backup(0x10000, 0x5A);
    const ControllerRecord& board = session_.controllers().slots[2];
    session_.BeginRun();
    RestoreRequest request;
    request.file = "b.bin";
    request.location = LocationOf(board);
    request.identity = IdentityOf(board);
    request.data = backup;
    const RunPlan plan = session_.PlanRestore(std::move(request));
    EXPECT_EQ(plan.refusal, "");
    ASSERT_EQ(plan.slots.size(), 3u);
    EXPECT_EQ(plan.slots[2].action, SlotAction::Restore);
    EXPECT_EQ(plan.slots[1].action, SlotAction::Skip);
    EXPECT_EQ(plan.slots[1].reason, SkipReason::NotSelected);
    ASSERT_EQ(plan.work.slots.size(), 1u);
    Recorder recorder(session_);
    const RunOutcome& outcome = session_.Execute(Hw(), plan, runner_, recorder);
    EXPECT_EQ(outcome.slots[2]->code, StatusCode::UpdatePass);
    EXPECT_TRUE(Holds(2, backup));
    EXPECT_TRUE(Holds(1, test::VersionImage(1)));
    EXPECT_EQ(outcome.passCount, 1u);
    ASSERT_TRUE(outcome.restore);
    EXPECT_EQ(outcome.restore->slot, 2u);
    EXPECT_EQ(outcome.restore->refused, "");
}

} // namespace
} // namespace nimbrel
