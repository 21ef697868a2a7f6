// What a run plan gives each found slot, from the choices alone: actions and reasons, the work
// the slots' jobs get, and the codes and counts a failed file check leaves.
#include "update/UpdateSession.h"

#include "flash/FlashBackup.h"
#include "platform/RecoveryStore.h"
#include "support/TempDir.h"
#include "update/TableRecovery.h"
#include "update/ThreeSlotBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

// Slot 0 on bus 0 (an empty slot for the run), slots 1 and 2 holding 123456_00_01_01 and
// 123456_00_01_03; the new image (123456_00_01_02) in new.bin.
class PlanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bench_ = test::ThreeSlotBench(dir_.Path(), {1, 1, 3});
        ASSERT_NE(bench_, nullptr);
        const std::vector<std::uint8_t> fresh = test::VersionImage(2);
        dir_.Write("new.bin", std::string(fresh.begin(), fresh.end()));
        HwAccess hw{*bench_, *bench_};
        ControllerTable table = UpdateSession::Scan(hw);
        UpdateSession::Readout(hw, table);
        session_.TakeTable(table);
        ASSERT_EQ(session_.controllers().count, 3);
        choices_.firmwarePath = (dir_.Path() / "new.bin").string();
        choices_.selection.fill(SlotSelection::Selected);
    }

    RunPlan Plan() {
        session_.BeginRun();
        return session_.Plan(choices_, nullptr);
    }

    test::TempDir dir_;
    std::unique_ptr<sim::Bench> bench_;
    UpdateSession session_;
    RunChoices choices_;
};

struct Slot {
    SlotAction action;
    SkipReason reason;
    bool inWork = true;
    bool counted = true;
    StatusCode startCode = StatusCode::NoOperation;
    bool operator==(const Slot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Slot& s) {
    return out << "{action " << static_cast<int>(s.action) << ", reason "
               << static_cast<int>(s.reason) << ", in work " << s.inWork << ", counted "
               << s.counted << ", start code " << static_cast<int>(s.startCode) << "}";
}

struct PlanCase {
    const char* name;
    bool erase, update, table;
    const char* firmware; // null: new.bin
    std::optional<std::string> pattern;
    SlotSelection second; // slot 1's selection
    StatusCode fileCheck;
    std::uint32_t failCount; // after planning
    Slot slots[3];
};

void PrintTo(const PlanCase& c, std::ostream* out) {
    *out << c.name;
}

class PlanCases : public PlanTest, public ::testing::WithParamInterface<PlanCase> {};

constexpr Slot kNoDevice{SlotAction::Skip, SkipReason::NoDevice, true, false, StatusCode::NoDevice};

TEST_P(PlanCases, GiveEverySlotItsActionAndReason) {
    const PlanCase& c = GetParam();
    choices_.erase = c.erase;
    choices_.updateFirmware = c.update;
    choices_.registerTableOnly = c.table;
    if (c.firmware != nullptr) {
        choices_.firmwarePath = (dir_.Path() / c.firmware).string();
    }
    choices_.versionPattern = c.pattern;
    choices_.selection[1] = c.second;
    const RunPlan plan = Plan();

    EXPECT_EQ(plan.fileCheckCode, c.fileCheck);
    EXPECT_EQ(session_.fileCheckCode(), c.fileCheck);
    EXPECT_EQ(session_.failCount(), c.failCount);
    ASSERT_EQ(plan.slots.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const PlannedSlot& p = plan.slots[i];
        EXPECT_EQ(p.slot, i);
        const auto work = std::find_if(plan.work.slots.begin(), plan.work.slots.end(),
                                       [i](const SlotWork& w) { return w.slot == i; });
        const bool inWork = work != plan.work.slots.end();
        const Slot got{p.action, p.reason, inWork, inWork && work->counted,
                       inWork ? work->startCode : StatusCode::NoOperation};
        EXPECT_EQ(got, c.slots[i]) << "slot " << i;
        if (inWork) {
            // The action and the job's work say the same.
            EXPECT_EQ(work->update,
                      p.action == SlotAction::Update || p.action == SlotAction::RegisterTable);
            EXPECT_EQ(work->erase, p.action == SlotAction::Erase || p.eraseFirst);
            EXPECT_EQ(work->versionSkipped, p.reason == SkipReason::VersionMismatch);
        }
    }
    // The jobs work on the table the plan was made on.
    EXPECT_EQ(plan.work.table.count, 3);
    EXPECT_EQ(plan.work.table.slots[2].bus, 2);
    EXPECT_EQ(plan.work.table.slots[2].flashVersionText, "123456_00_01_03");
    // Only a run that writes the image carries it, whole.
    const bool writes = c.fileCheck == StatusCode::FileCheckPass;
    EXPECT_EQ(plan.work.imageSize, writes ? 0x8000u : 0u);
    EXPECT_EQ(plan.work.image.size(), writes ? 0x8000u : 0u);
    EXPECT_EQ(plan.imageVersion.has_value(), writes);
}

constexpr Slot Update{SlotAction::Update, SkipReason::None};
constexpr Slot Erase{SlotAction::Erase, SkipReason::None};

INSTANTIATE_TEST_SUITE_P(
    Choices, PlanCases,
    ::testing::Values(
        PlanCase{"Update",
                 false,
                 true,
                 false,
                 nullptr,
                 std::nullopt,
                 SlotSelection::Selected,
                 StatusCode::FileCheckPass,
                 0,
                 {kNoDevice, Update, Update}},
        PlanCase{"RegisterTableOnly",
                 false,
                 false,
                 true,
                 nullptr,
                 std::nullopt,
                 SlotSelection::Selected,
                 StatusCode::FileCheckPass,
                 0,
                 {kNoDevice,
                  {SlotAction::RegisterTable, SkipReason::None},
                  {SlotAction::RegisterTable, SkipReason::None}}},
        PlanCase{"EraseChecksNoFile",
                 true,
                 false,
                 false,
                 "missing.bin",
                 std::nullopt,
                 SlotSelection::Selected,
                 StatusCode::FileNotChecked,
                 0,
                 {kNoDevice, Erase, Erase}},
        // Every selected slot, the empty one too, gets the failed check's code and a count.
        PlanCase{
            "MissingFile",
            false,
            true,
            false,
            "missing.bin",
            std::nullopt,
            SlotSelection::Selected,
            StatusCode::FileOpenFail,
            3,
            {kNoDevice,
             {SlotAction::Skip, SkipReason::FileCheckFailed, true, true, StatusCode::FileOpenFail},
             {SlotAction::Skip, SkipReason::FileCheckFailed, true, true,
              StatusCode::FileOpenFail}}},
        // A byte other than 1 gets no code from the check, but is still handled.
        PlanCase{"OddByteAndAMissingFile",
                 false,
                 true,
                 false,
                 "missing.bin",
                 std::nullopt,
                 SlotSelection::OddByte,
                 StatusCode::FileOpenFail,
                 2,
                 {kNoDevice,
                  {SlotAction::Skip, SkipReason::FileCheckFailed},
                  {SlotAction::Skip, SkipReason::FileCheckFailed, true, true,
                   StatusCode::FileOpenFail}}},
        PlanCase{"NothingChosen",
                 false,
                 false,
                 false,
                 nullptr,
                 std::nullopt,
                 SlotSelection::Selected,
                 StatusCode::FileNotChecked,
                 0,
                 {kNoDevice,
                  {SlotAction::Skip, SkipReason::NoOperationChosen},
                  {SlotAction::Skip, SkipReason::NoOperationChosen}}},
        PlanCase{"NotSelected",
                 false,
                 true,
                 false,
                 nullptr,
                 std::nullopt,
                 SlotSelection::NotSelected,
                 StatusCode::FileCheckPass,
                 0,
                 {kNoDevice, {SlotAction::Skip, SkipReason::NotSelected, false, false}, Update}},
        // "/L" decides per slot on the version text without its underscores.
        PlanCase{"VersionRestriction",
                 false,
                 true,
                 false,
                 nullptr,
                 "1234560001X3",
                 SlotSelection::Selected,
                 StatusCode::FileCheckPass,
                 0,
                 {kNoDevice, {SlotAction::Skip, SkipReason::VersionMismatch, true, false}, Update}},
        PlanCase{"PatternOfSixteenMatchesNothing",
                 false,
                 true,
                 false,
                 nullptr,
                 "123456000101XXXX",
                 SlotSelection::Selected,
                 StatusCode::FileCheckPass,
                 0,
                 {kNoDevice,
                  {SlotAction::Skip, SkipReason::VersionMismatch, true, false},
                  {SlotAction::Skip, SkipReason::VersionMismatch, true, false}}},
        // The erase still runs where "/L" leaves the update out.
        PlanCase{
            "EraseAndARestrictedUpdate",
            true,
            true,
            false,
            nullptr,
            "1234560001X3",
            SlotSelection::Selected,
            StatusCode::FileCheckPass,
            0,
            {kNoDevice, {SlotAction::Erase, SkipReason::VersionMismatch, true, false}, Update}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlanTest, BothOperationsChosenUpdateAfterTheErase) {
    choices_.erase = true;
    choices_.updateFirmware = true;
    const RunPlan plan = Plan();
    EXPECT_EQ(plan.slots[1].action, SlotAction::Update);
    EXPECT_TRUE(plan.slots[1].eraseFirst);
    EXPECT_FALSE(plan.slots[0].eraseFirst);
}

TEST_F(PlanTest, RestrictedSlotsKeepTheVersionTheyWereMatchedAgainst) {
    choices_.updateFirmware = true;
    choices_.versionPattern = "XXXXXXXXXXX3";
    const RunPlan plan = Plan();
    EXPECT_EQ(plan.slots[1].restrictedVersion, "123456_00_01_01");
    EXPECT_EQ(plan.slots[2].restrictedVersion, "123456_00_01_03");
    EXPECT_EQ(plan.slots[1].reason, SkipReason::VersionMismatch);
    EXPECT_EQ(plan.slots[2].action, SlotAction::Update);
}

TEST_F(PlanTest, ThePlanTouchesNoController) {
    choices_.updateFirmware = true;
    choices_.erase = true;
    const sim::BusCounters before = bench_->Counters();
    Plan();
    EXPECT_EQ(bench_->Counters(), before);
}

TEST_F(PlanTest, DescribedItSaysPerSlotWhatWouldBeDoneAndSumsUp) {
    choices_.updateFirmware = true;
    choices_.versionPattern = "1234560001X3";
    const PlanDescription d = Plan().Describe(session_.controllers(), nullptr);
    EXPECT_EQ(d.lines, (std::vector<std::string>{
                           "Dev 0: cannot update: No device to operate.",
                           "Dev 1: skipped, flash version does not match \"/L\" 1234560001X3 "
                           "(flash 123456_00_01_01)",
                           "Dev 2: would update (MX25L512E, flash 123456_00_01_03, image "
                           "123456_00_01_02)",

                           "Dry run: nothing was erased or written; 1 controller(s) would be "
                           "worked on, 1 could not be"}));
    EXPECT_EQ(d.wouldRun, 1u);
    EXPECT_EQ(d.cannotRun, 1u);
    ASSERT_EQ(d.verdicts.size(), 3u);
    EXPECT_EQ(d.verdicts[1].action, "skip");
    EXPECT_TRUE(d.verdicts[2].wouldRun);
}

TEST_F(PlanTest, AReportThatCannotBeWrittenRefusesTheRunBeforeTheFileCheck) {
    choices_.updateFirmware = true;
    choices_.firmwarePath = (dir_.Path() / "missing.bin").string();
    choices_.reportProblem = "r.json: no room";
    const sim::BusCounters before = bench_->Counters();
    const RunPlan plan = Plan();
    EXPECT_EQ(plan.refusal, "The report file cannot be written: r.json: no room");
    EXPECT_TRUE(plan.slots.empty());
    EXPECT_TRUE(plan.work.slots.empty());
    EXPECT_EQ(session_.fileCheckCode(), StatusCode::FileNotChecked);
    EXPECT_EQ(session_.failCount(), 0u);
    EXPECT_EQ(bench_->Counters(), before);
    choices_.reportProblem.clear();
    EXPECT_EQ(Plan().refusal, "");
    EXPECT_NE(session_.fileCheckCode(), StatusCode::FileNotChecked);
}

// Records by name, in memory; only read by a plan.
class RecordsInMemory final : public RecoveryStore {
  public:
    std::string Where() const override { return "/store"; }
    RecoveryRead Read(std::string_view name, std::string& bytes, std::string&) override {
        const auto it = records.find(std::string(name));
        if (it == records.end()) {
            return RecoveryRead::Missing;
        }
        bytes = it->second;
        return RecoveryRead::Read;
    }
    bool Write(std::string_view, std::string_view, std::string&) override { return false; }
    bool Remove(std::string_view, std::string&) override { return false; }
    bool Rename(std::string_view, std::string_view, std::string&) override { return false; }
    std::vector<std::string> List() override {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : records) {
            names.push_back(name);
        }
        return names;
    }
    std::map<std::string, std::string> records;
};

TEST_F(PlanTest, AWorkedOnSlotWithAPendingRecordIsPlannedAsCutShort) {
    RecordsInMemory store;
    const ControllerRecord& board = session_.controllers().slots[2];
    const std::string name = RecoveryRecordName(LocationOf(board));
    store.records[name] = "not even a record";
    const std::string said = "an earlier update of this controller was cut short: its recovery "
                             "record /store/" +
                             name + " waited when this copy was taken";
    choices_.erase = true;
    for (const bool selected : {true, false}) {
        choices_.selection[2] = selected ? SlotSelection::Selected : SlotSelection::NotSelected;
        session_.BeginRun();
        const RunPlan plan = session_.Plan(choices_, &store);
        ASSERT_EQ(plan.slots.size(), 3u);
        EXPECT_EQ(plan.slots[2].cutShort, selected ? said : "");
        EXPECT_EQ(plan.slots[1].cutShort, "");
        EXPECT_EQ(plan.slots[0].cutShort, "") << "no controller in slot 0";
    }
    session_.BeginRun();
    EXPECT_EQ(session_.Plan(choices_, nullptr).slots[2].cutShort, "");

    RestoreRequest restore;
    restore.file = "b.bin";
    restore.location = LocationOf(board);
    restore.identity = IdentityOf(board);
    session_.BeginRun();
    EXPECT_EQ(session_.PlanRestore(restore, &store).slots[2].cutShort, said);
}

} // namespace
} // namespace nimbrel
