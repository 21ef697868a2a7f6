// The Start command on a two-controller bench: results, counting, progress, the end-of-run
// display, the automatic mode, the version restriction and the restart request.
#include "RunHarness.h"
#include "app/ControlIds.h"
#include "app/Report.h"
#include "image/ImageLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

// Each test drives the whole dialog through a simulated bench and then compares what the run left
// behind: flash bytes, session codes and counts, list cells, bar positions, message boxes and
// journal lines. The fixture loads the old firmware and the new image when it is built, but writes
// no settings. A test therefore changes the options and queues its box answers first, and only
// then calls StartUp or Run. Under "/A" StartUp already performs the run; otherwise a click on
// Start or a direct OnStart does. The later groups reuse the same fixture with several jobs, a
// stop request or a report attached through App().
constexpr std::string_view kRestartQuestion =
    "Please reboot the system to make the new settings validate.";
// Restarted compares journal lines whole, so the number and the message text are as much a part of
// the expectation as the command itself.
constexpr std::string_view kRestartJournal =
    "restart-machine 5 \"Please wait to restart your computer....\"";
// A flash cell that no erase brings back: every update of this controller fails its verify.
constexpr std::string_view kBrokenFlash = R"({"stuckBits":{"address":"0x200","mask":"0xFF"}})";

// Two controllers on buses 1 and 2 holding firmware 123456_00_01_01 and 123456_00_01_03, and
// a new image (123456_00_01_02) in new.bin.
class TwoControllers {
  public:
    // The faults go to the second controller only, so slot 0 stays the healthy one to compare
    // with. The three images end in version bytes 01, 03 and 02, which lets a flash comparison
    // tell the first device's old firmware, the second's and the new image apart. Each is 0x8000
    // bytes, half of the 64 KB part, and LoadFlash leaves the other half erased.
    explicit TwoControllers(std::string arguments = {}, std::string_view secondFaults = {},
                            bool concurrentUseSafe = true)
        : h(BenchOf({Controller("01:00.0"), Controller("02:00.0", {}, secondFaults)}),
            std::move(arguments), concurrentUseSafe),
          oldFirst(Image(1, 11)), oldSecond(Image(3, 12)), fresh(Image(2, 13)) {
        LoadFlash(*h.Bench(), 0, oldFirst);
        LoadFlash(*h.Bench(), 1, oldSecond);
        h.dir.Write("new.bin", AsText(fresh));
        options.firmwarePath = (h.dir.Path() / "new.bin").string();
        // Marks every slot, also those with no controller behind them. The value matters: 1 is
        // selected, 0 is not, and 2 is worked on but displayed as if it were not selected.
        options.deviceSelected.fill(1);
    }

    // Writes the settings, then runs start-up (which runs the Start command under "/A").
    void StartUp() {
        // The options reach the dialog through the settings file, so a change to `options` after
        // this point no longer affects it. Tests that need a later change write to
        // Dialog().Options() instead.
        WriteSettings(h, options);
        h.Dialog().OnInitDialog();
    }
    // Start-up, then the Start button.
    void Run() {
        // Not for "/A", where start-up would already have done one run and the click would ask for
        // another.
        StartUp();
        // Start-up sets bar positions of its own and may show boxes. Clearing both records here
        // makes lists such as {0, 1, 2} describe the clicked run alone. Queued answers are left in
        // place, so a test can queue them before Run.
        h.surface.log.clear();
        h.prompter.messages.clear();
        h.surface.Click(h.Dialog(), kIdStart);
    }
    // The code the session holds, which can differ from what the row displays: a slot with
    // selection byte 2 holds UpdatePass while its cell says "No operations.".
    StatusCode Code(std::size_t slot) { return h.Dialog().Session().slotStatus()[slot]; }
    Cell StatusCell(int row) { return CellAt(h.surface.list, row, kStatus); }
    bool Restarted() {
        const auto& lines = h.Platform()->JournalLines();
        return std::find(lines.begin(), lines.end(), kRestartJournal) != lines.end();
    }

    DialogHarness h;
    std::vector<std::uint8_t> oldFirst, oldSecond, fresh;
    UpdateOptions options;
};

TEST(StartRun, UpdateWritesTheImageAndOffersTheRestart) {
    TwoControllers t;
    t.options.updateFirmware = 1;
    t.h.prompter.answers.push_back(PromptAnswer::Yes);
    t.Run();

    EXPECT_EQ(t.Code(0), StatusCode::UpdatePass);
    EXPECT_EQ(t.Code(1), StatusCode::UpdatePass);
    EXPECT_EQ(t.StatusCell(0), Pass("Update SPI flash ROM pass."));
    EXPECT_EQ(t.StatusCell(1), Pass("Update SPI flash ROM pass."));
    EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), 0, t.fresh));
    EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), 1, t.fresh));
    EXPECT_EQ(t.h.Dialog().Session().passCount(), 2u);
    EXPECT_EQ(t.h.Dialog().Session().failCount(), 0u);
    EXPECT_EQ(t.h.Dialog().Session().fileCheckCode(), StatusCode::FileCheckPass);
    // One entry for the start and one for each finished slot: 0, then 1 after slot 0, then 2 after
    // slot 1, which is also the upper end of the bar's range.
    EXPECT_EQ(ProgressPositions(t.h.surface), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(t.h.surface.progressHigh, 2);
    EXPECT_EQ(t.h.surface.progressColor, kProgressColour);

    // Must stop the test when it fails, because the next lines index the first message.
    ASSERT_EQ(t.h.prompter.messages.size(), 1u);
    EXPECT_EQ(t.h.prompter.messages[0].text, kRestartQuestion);
    EXPECT_EQ(t.h.prompter.messages[0].buttons, PromptButtons::YesNo);
    EXPECT_EQ(t.h.prompter.messages[0].icon, PromptIcon::Default);
    EXPECT_TRUE(t.Restarted());
    // Interactive: the dialog stays, unlocked and with the present controllers selected.
    EXPECT_FALSE(t.h.Dialog().IsFinished());
    EXPECT_TRUE(t.h.surface.IsEnabled(kIdStart));
    EXPECT_TRUE(t.h.surface.IsChecked(DevBoxId(1)));
    // Register windows mapped for the work have to be released by the end of the run; a count
    // above 0 would mean a slot kept its mapping.
    EXPECT_EQ(t.h.Bench()->OpenMappings(), 0u);
}

TEST(StartRun, RestartDeclinedRequestsNothing) {
    TwoControllers t;
    t.options.updateFirmware = 1;
    // The question must still appear, so only the answer separates this case from the one where
    // the restart is journalled.
    t.h.prompter.answers.push_back(PromptAnswer::No);
    t.Run();
    EXPECT_EQ(MessageTexts(t.h.prompter), std::vector<std::string>{std::string(kRestartQuestion)});
    EXPECT_FALSE(t.Restarted());
}

TEST(StartRun, SettingsAreSavedAndControlsLockedBeforeTheFirstSlot) {
    TwoControllers t;
    t.options.updateFirmware = 1;
    t.StartUp();
    // With the file from start-up gone, whatever LoadSettings finds further down can only have
    // been written by OnStart.
    std::filesystem::remove(t.h.Dialog().SettingsPath());
    // Changed in the dialog's memory only. Finding a 0 in the saved file proves that Start saves
    // the current selection and not the one read at start-up.
    t.h.Dialog().Options().deviceSelected[1] = 0;
    t.h.surface.log.clear();
    t.h.Dialog().OnStart();

    UpdateOptions saved;
    ASSERT_TRUE(LoadSettings(t.h.Dialog().SettingsPath(), saved));
    EXPECT_EQ(saved.deviceSelected[1], 0);
    const auto& log = t.h.surface.log;
    const auto locked = std::find(log.begin(), log.end(), "enable 1017 0");
    // Position 0 is set when the bar is prepared; position 1 is the first sign that a slot has
    // ended, so the lock has to stand before it in the log.
    const auto firstStep = std::find(log.begin(), log.end(), "progress pos 1");
    // Both entries must exist before they are compared. If the bar's step were missing, its
    // iterator would be the end of the log, and the order check would pass for nothing.
    ASSERT_NE(locked, log.end());
    ASSERT_NE(firstStep, log.end());
    EXPECT_LT(locked, firstStep);
    // The deselected slot was left alone and shows "No operations.".
    EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), 1, t.oldSecond));
    EXPECT_EQ(t.StatusCell(1), Neutral("No operations."));
    // A deselected last slot does not move the bar, so it ends at 1 here.
    EXPECT_EQ(ProgressPositions(t.h.surface), (std::vector<int>{0, 1}));
}

// The window's Start checks the report first: a box, and nothing else happens; once the
// report's folder exists the next Start runs and writes it.
TEST(StartRun, AReportThatCannotBeWrittenStopsTheStartBeforeAnything) {
    TwoControllers t;
    t.options.updateFirmware = 1;
    t.StartUp();
    const std::filesystem::path folder = t.h.dir.Path() / "reports";
    // The folder in this path does not exist yet, which is what makes the report impossible to
    // write.
    RunReport report((folder / "r.json").string(), "");
    t.h.Dialog().App().report = &report;
    // Serves as a tripwire: Start saves the settings early in a run, so the file staying absent
    // after the click shows that the refusal came before even that step.
    std::filesystem::remove(t.h.Dialog().SettingsPath());
    t.h.prompter.messages.clear();
    t.h.surface.Click(t.h.Dialog(), kIdStart);

    ASSERT_EQ(t.h.prompter.messages.size(), 1u);
    EXPECT_TRUE(t.h.prompter.messages[0].text.starts_with("The report file cannot be written: "))
        << t.h.prompter.messages[0].text;
    EXPECT_EQ(t.h.prompter.messages[0].buttons, PromptButtons::Ok);
    EXPECT_FALSE(std::filesystem::exists(t.h.Dialog().SettingsPath()));
    EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), 0, t.oldFirst));
    EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), 1, t.oldSecond));
    EXPECT_EQ(t.Code(0), StatusCode::NoOperation);
    EXPECT_FALSE(t.h.Dialog().IsFinished());
    EXPECT_TRUE(t.h.surface.IsEnabled(kIdStart));

    std::filesystem::create_directories(folder);
    t.h.prompter.messages.clear();
    t.h.prompter.answers.push_back(PromptAnswer::No);
    // The same dialog is used again on purpose: a refused Start must leave nothing behind that
    // keeps the next one from running to its end.
    t.h.surface.Click(t.h.Dialog(), kIdStart);
    t.h.Dialog().App().report = nullptr;
    EXPECT_EQ(t.Code(0), StatusCode::UpdatePass);
    EXPECT_TRUE(std::filesystem::exists(folder / "r.json"));
    EXPECT_FALSE(report.WriteFailed());
}

TEST(StartRun, FileThatCannotBeOpenedFailsEverySelectedSlot) {
    TwoControllers t;
    t.options.updateFirmware = 1;
    // The path is changed before Run, so the settings file already carries it when the dialog
    // starts.
    t.options.firmwarePath = (t.h.dir.Path() / "missing.bin").string();
    t.Run();

    EXPECT_EQ(t.h.Dialog().Session().fileCheckCode(), StatusCode::FileOpenFail);
    EXPECT_EQ(t.Code(0), StatusCode::FileOpenFail);
    EXPECT_EQ(t.StatusCell(0), Fail("Can't open the file"));
    EXPECT_EQ(t.StatusCell(1), Fail("Can't open the file"));
    // Counted at the check and again in the slot loop.
    EXPECT_EQ(t.h.Dialog().Session().failCount(), 4u);
    EXPECT_EQ(t.h.surface.progressColor, kProgressFailColour);
    // Failed slots move the bar as passed ones do, so it still reaches the end, only in the
    // failure colour.
    EXPECT_EQ(t.h.surface.progressPos, 2);
    // No slot passed, so there is no new firmware to restart for and the question is left out.
    EXPECT_TRUE(t.h.prompter.messages.empty());
    EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), 0, t.oldFirst));
}

TEST(StartRun, NoOperationChosenCountsAsFailedButShowsNeutral) {
    TwoControllers t;
    // No update, erase or register option is set. The firmware path is valid, yet the file stays
    // unchecked, because no chosen operation needs it.
    t.Run();
    EXPECT_EQ(t.Code(0), StatusCode::NoOperation);
    EXPECT_EQ(t.StatusCell(0), Neutral("No operations."));
    EXPECT_EQ(t.StatusCell(1), Neutral("No operations."));
    // Each slot counts once. The missing-file case reaches 4 with the same two slots because its
    // file check counts them a first time; no check happens here.
    EXPECT_EQ(t.h.Dialog().Session().failCount(), 2u);
    EXPECT_EQ(t.h.surface.progressColor, kProgressFailColour);
    EXPECT_EQ(t.h.Dialog().Session().fileCheckCode(), StatusCode::FileNotChecked);
    EXPECT_TRUE(t.h.prompter.messages.empty());
    EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), 0, t.oldFirst));
}

TEST(StartRun, AutomaticOnePassOneFail) {
    // The stuck byte at 0x200 lies inside the 0x8000 bytes of the image, so the second
    // controller's verify covers it, while the first controller has no fault.
    TwoControllers t("/A", kBrokenFlash);
    t.options.updateFirmware = 1;
    t.h.prompter.answers.push_back(PromptAnswer::Yes);
    t.StartUp();

    EXPECT_EQ(t.Code(0), StatusCode::UpdatePass);
    EXPECT_EQ(t.Code(1), StatusCode::UpdateFail);
    EXPECT_EQ(t.StatusCell(0), Pass("Update SPI flash ROM pass."));
    EXPECT_EQ(t.StatusCell(1), Fail("Update SPI flash ROM fail."));
    EXPECT_EQ(t.h.surface.progressColor, kProgressFailColour);
    EXPECT_EQ(t.h.surface.progressPos, 2);
    // One passed slot is enough for the success text and the restart question, although the other
    // failed. The verdict on the whole run is the exit status below, so a caller should not judge
    // by the box.
    EXPECT_EQ(
        MessageTexts(t.h.prompter),
        (std::vector<std::string>{"OrvikFWUpgrage Success !", std::string(kRestartQuestion)}));
    EXPECT_EQ(t.h.prompter.messages[0].buttons, PromptButtons::Ok);
    EXPECT_TRUE(t.Restarted());
    EXPECT_TRUE(t.h.Dialog().IsEnded());
    EXPECT_EQ(t.h.Dialog().DialogResult(), kIdCancel);
    // Not every slot passed.
    EXPECT_EQ(t.h.Dialog().ExitStatus(), kExitAutoFailed);
}

TEST(StartRun, AutomaticAllPassExitsZero) {
    TwoControllers t("/A");
    t.options.updateFirmware = 1;
    t.StartUp();
    EXPECT_EQ(t.h.Dialog().ExitStatus(), 0);
    // An automatic run closes with the cancel id even when everything passed; success shows only
    // in the exit status.
    EXPECT_EQ(t.h.surface.closedWith, kIdCancel);
}

TEST(StartRun, EraseOnlyChecksNoFileAndOffersNoRestart) {
    TwoControllers t("/A");
    t.options.eraseOnly = 1;
    // An empty path would fail an operation that needs a file, so a pass here also shows that
    // erasing never asks for one.
    t.options.firmwarePath.clear();
    t.StartUp();

    EXPECT_EQ(t.Code(0), StatusCode::ErasePass);
    EXPECT_EQ(t.Code(1), StatusCode::ErasePass);
    EXPECT_EQ(t.StatusCell(1), Pass("Erase SPI flash ROM pass."));
    EXPECT_EQ(t.h.Dialog().Session().fileCheckCode(), StatusCode::FileNotChecked);
    EXPECT_EQ(MessageTexts(t.h.prompter), std::vector<std::string>{"OrvikFWUpgrage Success !"});
    EXPECT_FALSE(t.Restarted());
    EXPECT_EQ(t.h.Dialog().ExitStatus(), 0);
    const auto& flash = t.h.Bench()->FlashMemory(0);
    // Checks the whole part and not just the image's half, so a partial erase would be noticed.
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST(StartRun, RegisterTableOnlyWritesTheFirst256BytesOfAnUnvalidatedFile) {
    TwoControllers t;
    std::vector<std::uint8_t> junk(1024);
    for (std::size_t i = 0; i < junk.size(); ++i) {
        // Since 7 is odd, the values repeat only after 256 bytes: 1, 8, 15 and so on up to 250 at
        // index 255. A shifted or misplaced byte within the table therefore shows. Only one value
        // in each 256 is 0xFF, so had more of the file been written, the check for erased bytes
        // behind the table would fail.
        junk[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    t.h.dir.Write("junk.bin", AsText(junk));
    t.options.firmwarePath = (t.h.dir.Path() / "junk.bin").string();
    t.options.registerTableOnly = 1;
    t.Run();

    EXPECT_EQ(t.Code(0), StatusCode::UpdatePass);
    const auto& flash = t.h.Bench()->FlashMemory(0);
    EXPECT_TRUE(std::equal(junk.begin(), junk.begin() + 256, flash.begin()));
    // The old firmware filled the first 0x8000 bytes, so finding 0xFF from byte 256 on also proves
    // that it was erased and not kept around the new table.
    EXPECT_TRUE(
        std::all_of(flash.begin() + 256, flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(MessageTexts(t.h.prompter), std::vector<std::string>{std::string(kRestartQuestion)});
}

// A table is taken over from the device when its keep option is 1.
struct KeepCase {
    // Passed on unchanged as option bytes. Each case below turns on just one of them, so it also
    // shows that the other table comes from the new image.
    std::uint8_t keepConfig, keepRecord;
};

class KeepTables : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepTables, PreservedTablesComeFromEachDevice) {
    const KeepCase& c = GetParam();
    TwoControllers t;
    t.options.updateFirmware = 1;
    t.options.keepCustomerConfig = c.keepConfig;
    t.options.keepRecordTable = c.keepRecord;
    t.Run();
    ASSERT_EQ(t.Code(0), StatusCode::UpdatePass);
    ASSERT_EQ(t.Code(1), StatusCode::UpdatePass);

    const std::vector<std::uint8_t>* olds[] = {&t.oldFirst, &t.oldSecond};
    for (std::size_t dev = 0; dev < 2; ++dev) {
        // The expectation starts as the new image and takes over only the chosen tables from this
        // device's own old image. The two old images were built from different seeds, and
        // comparing each device with its own source catches a table carried from one slot to the
        // next.
        std::vector<std::uint8_t> expected = t.fresh;
        if (c.keepConfig == 1) {
            std::copy_n(olds[dev]->begin() + layout::kCustomerConfigOffset,
                        layout::kCustomerConfigLength,
                        expected.begin() + layout::kCustomerConfigOffset);
        }
        if (c.keepRecord == 1) {
            std::copy_n(olds[dev]->begin() + layout::kRecordTableOffset, layout::kRecordTableLength,
                        expected.begin() + layout::kRecordTableOffset);
        }
        // Compares the full image length, so apart from the kept tables each byte has to be that
        // of the new image.
        EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), dev, expected)) << "device " << dev;
    }
    // Every slot worked on a copy: the loaded image holds no device's table afterwards.
    const FirmwareImage& loaded = t.h.Dialog().Session().image();
    // The loaded data may be longer than the file, but must not be shorter, or the comparison
    // below would read past its end.
    ASSERT_GE(loaded.data.size(), t.fresh.size());
    EXPECT_TRUE(std::equal(t.fresh.begin(), t.fresh.end(), loaded.data.begin()));
}

INSTANTIATE_TEST_SUITE_P(Options, KeepTables, ::testing::Values(KeepCase{1, 0}, KeepCase{0, 1}));

// The version restriction, with "/L" and the given pattern; versions are 123456000101 (slot 0)
// and 123456000103 (slot 1) once the underscores are gone.
struct RestrictionCase {
    // Given to the harness as the command line. The pattern may contain underscores, as the first
    // case does, because they are dropped before matching.
    const char* arguments;
    StatusCode first, second;
    // The expected bar positions in order, starting with the 0 set at the beginning of the run.
    std::vector<int> positions;
};

class VersionRestriction : public ::testing::TestWithParam<RestrictionCase> {};

TEST_P(VersionRestriction, SkippedSlotsKeepCodeZeroAndDoNotMoveTheBar) {
    const RestrictionCase& c = GetParam();
    TwoControllers t(c.arguments);
    t.options.updateFirmware = 1;
    t.Run();

    EXPECT_EQ(t.Code(0), c.first);
    EXPECT_EQ(t.Code(1), c.second);
    EXPECT_EQ(ProgressPositions(t.h.surface), c.positions);
    EXPECT_EQ(t.h.surface.progressHigh, 2);
    // A slot skipped by its version holds the same code 0 as a run with no operation chosen, but
    // it is not counted as failed. The code alone therefore does not tell the two apart; the count
    // and the bar do.
    EXPECT_EQ(t.h.Dialog().Session().failCount(), 0u);
    EXPECT_EQ(t.h.surface.progressColor, kProgressColour);
    const std::vector<std::uint8_t>* olds[] = {&t.oldFirst, &t.oldSecond};
    const StatusCode codes[] = {c.first, c.second};
    for (std::size_t slot = 0; slot < 2; ++slot) {
        const bool updated = codes[slot] == StatusCode::UpdatePass;
        EXPECT_EQ(t.StatusCell(static_cast<int>(slot)),
                  updated ? Pass("Update SPI flash ROM pass.") : Neutral("No operations."));
        EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), slot, updated ? t.fresh : *olds[slot]));
    }
    const bool anyPassed = c.first == StatusCode::UpdatePass || c.second == StatusCode::UpdatePass;
    // The only box that can appear is the restart question, and it needs at least one updated
    // slot.
    EXPECT_EQ(t.h.prompter.messages.size(), anyPassed ? 1u : 0u);
}

// "1234560001x3" fits 123456000103, because the x from the command line acts as a wildcard for the
// 0, but not 123456000101, which ends in 1. Slot 0 is then skipped, and the bar goes from 0
// straight to 2, since a skipped slot does not hold it back. "12345600010X" fits both versions.
// The last pattern has 12 + 4 = 16 characters, and from 16 on the match is refused, although its
// first 12 equal slot 0's version.
INSTANTIATE_TEST_SUITE_P(
    Patterns, VersionRestriction,
    ::testing::Values(
        // The last slot skipped: the bar ends short of full.
        RestrictionCase{
            "/L 123456_00_01_01", StatusCode::UpdatePass, StatusCode::NoOperation, {0, 1}},
        RestrictionCase{"/L 1234560001x3", StatusCode::NoOperation, StatusCode::UpdatePass, {0, 2}},
        RestrictionCase{
            "/L 12345600010X", StatusCode::UpdatePass, StatusCode::UpdatePass, {0, 1, 2}},
        // 16 characters match nothing.
        RestrictionCase{
            "/L 123456000101XXXX", StatusCode::NoOperation, StatusCode::NoOperation, {0}}));

TEST(StartRun, SelectedSlotOnBusZeroShowsNoDevice) {
    DialogHarness h(BenchOf({Controller("00:05.0"), Controller("01:00.0")}));
    h.dir.Write("new.bin", AsText(Image(2, 13)));
    UpdateOptions options;
    options.firmwarePath = (h.dir.Path() / "new.bin").string();
    options.updateFirmware = 1;
    WriteSettings(h, options);
    h.Dialog().OnInitDialog();
    // The bus-0 controller has its row, but its box stays off and its slot unselected.
    EXPECT_EQ(h.surface.list.GetItemText(0, 1), "00");
    EXPECT_EQ(h.surface.list.GetItemText(0, 5), "MX25L512E");
    EXPECT_FALSE(h.surface.IsEnabled(DevBoxId(0)));
    EXPECT_EQ(h.Dialog().Options().deviceSelected[0], 0);

    // The disabled box keeps a user from choosing this slot, so the selection is set directly to
    // reach the run's own check of the bus.
    h.Dialog().Options().deviceSelected[0] = 1;
    h.surface.log.clear();
    h.Dialog().OnStart();
    EXPECT_EQ(h.Dialog().Session().slotStatus()[0], StatusCode::NoDevice);
    EXPECT_EQ(CellAt(h.surface.list, 0, kStatus), Fail("No device to operate."));
    EXPECT_EQ(h.Dialog().Session().slotStatus()[1], StatusCode::UpdatePass);
    // The slot without a device is not part of the bar's count: there is no step to 1, and the end
    // of slot 1 takes the bar from 0 to 2.
    EXPECT_EQ(ProgressPositions(h.surface), (std::vector<int>{0, 2}));
    EXPECT_EQ(h.Dialog().Session().passCount(), 1u);
    // The row shows a failure colour, yet the slot is counted neither as passed nor as failed,
    // which is why the bar keeps its normal colour.
    EXPECT_EQ(h.Dialog().Session().failCount(), 0u);
    EXPECT_EQ(h.surface.progressColor, kProgressColour);
}

TEST(StartRun, SelectionByteTwoIsHandledButShownAsNoOperation) {
    TwoControllers t;
    t.options.updateFirmware = 1;
    t.StartUp();
    // Set after start-up and directly in the dialog, so the run sees the 2 without a trip through
    // the settings file.
    t.h.Dialog().Options().deviceSelected[0] = 2;
    t.h.Dialog().OnStart();
    EXPECT_EQ(t.Code(0), StatusCode::UpdatePass);
    EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), 0, t.fresh));
    EXPECT_EQ(t.StatusCell(0), Neutral("No operations."));
    EXPECT_EQ(t.StatusCell(1), Pass("Update SPI flash ROM pass."));
    // The slot shown as "No operations." is counted like any other: the run works on it, and only
    // the display insists on a selection of 1.
    EXPECT_EQ(t.h.Dialog().Session().passCount(), 2u);
    // Start-up's refresh leaves a 2 on a present controller as it is.
    EXPECT_EQ(t.h.Dialog().Options().deviceSelected[0], 2);
}

TEST(StartRun, SelectionByteTwoGetsNoFileCheckCode) {
    TwoControllers t;
    t.options.updateFirmware = 1;
    t.options.firmwarePath = (t.h.dir.Path() / "missing.bin").string();
    t.StartUp();
    t.h.Dialog().Options().deviceSelected[0] = 2;
    t.h.Dialog().OnStart();
    EXPECT_EQ(t.Code(0), StatusCode::NoOperation);
    EXPECT_EQ(t.Code(1), StatusCode::FileOpenFail);
    // Slot 1 counts twice, at the file check and in the slot loop. Slot 0, with its 2, is passed
    // over by the check and counts only in the loop: 2 + 1 = 3, against 4 when both slots are
    // selected with 1.
    EXPECT_EQ(t.h.Dialog().Session().failCount(), 3u);
}

TEST(StartRun, NoControllerInAutomaticMode) {
    // An empty bench: the automatic run still goes through its end, with a bar range of 0 to 0 and
    // a single position.
    DialogHarness h({}, "/A");
    h.Dialog().OnInitDialog();
    EXPECT_EQ(h.surface.progressLow, 0);
    EXPECT_EQ(h.surface.progressHigh, 0);
    EXPECT_EQ(ProgressPositions(h.surface), std::vector<int>{0});
    EXPECT_EQ(MessageTexts(h.prompter), std::vector<std::string>{"OrvikFWUpgrage Fail !"});
    // ShowStatuses writes nothing: the empty row keeps its "None".
    EXPECT_EQ(CellAt(h.surface.list, 0, kStatus), Neutral("None"));
    EXPECT_TRUE(h.Dialog().IsEnded());
    // Having nothing to update is no success: without one passed slot the automatic run reports
    // failure.
    EXPECT_EQ(h.Dialog().ExitStatus(), kExitAutoFailed);
}

TEST(StartRun, ShowStatusesClassesEveryCode) {
    TwoControllers t;
    t.StartUp();
    struct Row {
        // A plain integer, so the table can also hold values that are no proper result, such as
        // -3.
        std::int32_t code;
        Cell cell;
    };
    // Only 0 is neutral, and only 5 and 10 get the pass colour. The other codes fall to the
    // failure colour, and those without a text of their own show "None", so a new code would look
    // like a failure until the display knows it.
    const std::vector<Row> rows{
        {0, Neutral("No operations.")},
        {5, Pass("Erase SPI flash ROM pass.")},
        {10, Pass("Update SPI flash ROM pass.")},
        {11, Fail("Can't open the file")},
        {14, Fail("A ROM file must be designated.")},
        {15, Fail("None")},
        {16, Fail("None")},
        {17, Fail("No device to operate.")},
        {8, Fail("None")},
        {-3, Fail("None")},
    };
    for (const Row& r : rows) {
        // Puts the code into the session as a run would, without touching the counters, so the
        // display can be tested with no controller work.
        t.h.Dialog().Session().TakeResult(UncountedResult(0, static_cast<StatusCode>(r.code)));
        t.h.Dialog().ShowStatuses();
        EXPECT_EQ(t.StatusCell(0), r.cell) << "code " << r.code;
    }
    // An unselected slot shows "No operations." whatever it holds.
    t.h.Dialog().Options().deviceSelected[1] = 0;
    t.h.Dialog().Session().TakeResult(UncountedResult(1, StatusCode::UpdateFail));
    t.h.Dialog().ShowStatuses();
    EXPECT_EQ(t.StatusCell(1), Neutral("No operations."));
}

} // namespace
} // namespace nimbrel::test

namespace nimbrel::test {
namespace {

// Only a fragment of the message, looked up with find, so the wording around it may change without
// breaking these tests.
constexpr std::string_view kOneAtATimeNote = "not safe for concurrent use";

// Holds copies only, because the fixture and its bench are gone once RunBoth returns, and two
// outcomes have to be compared side by side.
struct JobsOutcome {
    std::vector<StatusCode> codes;
    std::vector<std::vector<std::uint8_t>> flash;
    std::vector<std::string> messages;
    std::string err;
    // Time as the bench's own clock models it, not wall time, so comparing two runs does not
    // depend on how fast the test machine is.
    std::uint64_t benchUs = 0;
};

// "/A" updating both controllers (the second one's verify fails), `jobs` at a time.
JobsOutcome RunBoth(unsigned jobs, bool concurrentUseSafe) {
    TwoControllers t("/A", kBrokenFlash, concurrentUseSafe);
    // Has to be set before StartUp, which performs the whole run under "/A".
    t.h.App().jobs = jobs;
    t.options.updateFirmware = 1;
    t.h.prompter.answers.push_back(PromptAnswer::No);
    t.StartUp();
    JobsOutcome o;
    o.codes = {t.Code(0), t.Code(1)};
    o.flash = {t.h.Bench()->FlashMemory(0), t.h.Bench()->FlashMemory(1)};
    o.messages = MessageTexts(t.h.prompter);
    o.err = t.h.err.str();
    o.benchUs = t.h.Bench()->NowUs();
    return o;
}

TEST(StartRunJobs, SideBySideLeavesWhatOneAtATimeLeavesInLessModelledTime) {
    const JobsOutcome one = RunBoth(1, true);
    const JobsOutcome two = RunBoth(2, true);
    EXPECT_EQ(one.codes, (std::vector<StatusCode>{StatusCode::UpdatePass, StatusCode::UpdateFail}));
    EXPECT_EQ(two.codes, one.codes);
    EXPECT_TRUE(two.flash == one.flash);
    EXPECT_EQ(two.messages, one.messages);
    EXPECT_EQ(two.err.find(kOneAtATimeNote), std::string::npos) << two.err;
    // Codes, flash and boxes must be equal, but the time strictly smaller: that is the evidence
    // that the two slots really overlapped and were not worked one after the other.
    EXPECT_LT(two.benchUs, one.benchUs);
}

// The second controller has no flash that answers: it fails at once, long before the first
// one's update ends.
constexpr std::string_view kSilentFlash = R"({"noAnswer":true})";

// Slot 1 fails early while slot 0 is still being programmed. The bar has to wait at 0 and may go
// to 2 only after slot 0 has ended as well; counting finished slots would wrongly put it at 1.
TEST(StartRunJobs, TheBarNeverStandsPastASlotStillRunning) {
    TwoControllers t({}, kSilentFlash);
    t.h.App().jobs = 2;
    t.options.updateFirmware = 1;
    t.StartUp();
    std::vector<std::string> ahead;
    // Installed after start-up, so it watches only the clicked run. During a run NoOperation means
    // that a slot has no result yet, so at position 2 both slots 0 and 1 must already hold another
    // code. Position 0 claims nothing and checks nothing.
    t.h.surface.onProgressPos = [&](int pos) {
        for (int s = 0; s < pos; ++s) {
            if (t.Code(static_cast<std::size_t>(s)) == StatusCode::NoOperation) {
                ahead.push_back("bar at " + std::to_string(pos) + " while slot " +
                                std::to_string(s) + " runs");
            }
        }
    };
    t.h.prompter.answers.push_back(PromptAnswer::No);
    t.h.surface.Click(t.h.Dialog(), kIdStart);
    // Collected in the callback and compared here, so a failure lists each position at which the
    // bar was ahead.
    EXPECT_EQ(ahead, std::vector<std::string>{});
    EXPECT_EQ(t.Code(0), StatusCode::UpdatePass);
    EXPECT_EQ(t.Code(1), StatusCode::FlashNotDetected);
    EXPECT_EQ(t.h.surface.progressPos, 2);
}

TEST(StartRun, RowsNotYetReachedShowNeutralNotTheLastRunsColours) {
    TwoControllers t({}, kBrokenFlash);
    t.options.updateFirmware = 1;
    // One answer for each of the two runs below, since slot 0 passes both times and the restart
    // question follows each run.
    t.h.prompter.answers = {PromptAnswer::No, PromptAnswer::No};
    t.Run();
    // The second run proves nothing unless the row really holds the failure colour from the first.
    ASSERT_EQ(t.StatusCell(1), Fail("Update SPI flash ROM fail."));
    std::vector<Cell> secondRowSeen;
    // Position 1 is the moment when slot 0 has ended and slot 1 has not. The row must then be
    // empty and neutral. Exactly one cell is expected, so the test also fails if the bar never
    // stands at 1.
    t.h.surface.onProgressPos = [&](int pos) {
        if (pos == 1) {
            secondRowSeen.push_back(t.StatusCell(1));
        }
    };
    t.h.surface.Click(t.h.Dialog(), kIdStart);
    EXPECT_EQ(secondRowSeen, std::vector<Cell>{Neutral("")});
    EXPECT_EQ(t.StatusCell(1), Fail("Update SPI flash ROM fail."));
}

TEST(StartRunJobs, ABackendNotSafeForConcurrentUseWorksOneAtATimeAndSaysSoOnce) {
    const JobsOutcome one = RunBoth(1, true);
    // Two jobs are asked for, but the backend says it cannot serve them together. The result and
    // the modelled time must then equal those of a run with one job.
    const JobsOutcome two = RunBoth(2, false);
    EXPECT_EQ(two.codes, one.codes);
    EXPECT_TRUE(two.flash == one.flash);
    EXPECT_EQ(two.benchUs, one.benchUs) << "one at a time takes the same modelled time";
    const std::size_t first = two.err.find(kOneAtATimeNote);
    ASSERT_NE(first, std::string::npos) << two.err;

    // A second run in the same window says nothing more.
    TwoControllers t({}, {}, false);
    // Far more jobs than controllers; the request still falls back to one at a time, with the same
    // single note.
    t.h.App().jobs = 16;
    t.options.updateFirmware = 1;
    t.StartUp();
    t.h.surface.Click(t.h.Dialog(), kIdStart);
    t.h.surface.Click(t.h.Dialog(), kIdStart);
    const std::string err = t.h.err.str();
    const std::size_t note = err.find(kOneAtATimeNote);
    ASSERT_NE(note, std::string::npos) << err;
    // The error text is not cleared between start-up and the two clicks, so a second match
    // anywhere after the first would mean that the note was repeated.
    EXPECT_EQ(err.find(kOneAtATimeNote, note + 1), std::string::npos) << err;
}

} // namespace
} // namespace nimbrel::test

#include "app/Report.h"

#include <nlohmann/json.hpp>

namespace nimbrel::test {
namespace {

// A stop request (a signal, the session ending) during a Start run: the slot in progress ends
// whole, the others are not touched, the run is shown and reported, and the program ends.
class StoppedRun : public ::testing::Test {
  protected:
    // The report is attached before StartUp because "/A" runs the whole job there.
    StoppedRun() : t("/A"), report((t.h.dir.Path() / "report.json").string(), "bench.json") {
        t.options.updateFirmware = 1;
        t.h.App().report = &report;
        // A Yes is waiting on purpose: if a stopped run still put the restart question, the answer
        // would accept it, and the restart would appear in the journal.
        t.h.prompter.answers.push_back(PromptAnswer::Yes);
    }
    nlohmann::json Report() {
        std::ifstream in(t.h.dir.Path() / "report.json");
        // With exceptions turned off, a missing or broken report parses to a discarded value. The
        // tests' is_object check then fails in the ordinary way, and no exception ends the test.
        return nlohmann::json::parse(in, nullptr, false);
    }

    // Must be declared before `report`, whose path is built from this fixture's folder; members
    // are initialised in the order of their declaration.
    TwoControllers t;
    RunReport report;
};

TEST_F(StoppedRun, TheSlotInProgressEndsWholeAndTheRestIsNotStarted) {
    std::vector<std::size_t> progressSlots;
    t.h.surface.onSlotProgress = [&](std::size_t slot, const FlashProgress&) {
        progressSlots.push_back(slot);
        // Called again with each further progress event, so repeated requests have to count as a
        // single stop.
        t.h.Dialog().RequestStop();
    };
    t.StartUp();

    EXPECT_EQ(t.Code(0), StatusCode::UpdatePass);
    EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), 0, t.fresh));
    EXPECT_EQ(t.Code(1), StatusCode::NoOperation);
    EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), 1, t.oldSecond));
    // True for an empty list too, but without progress no stop would have been requested, and the
    // checks of the stop below would fail.
    EXPECT_TRUE(std::all_of(progressSlots.begin(), progressSlots.end(),
                            [](std::size_t slot) { return slot == 0; }));
    EXPECT_EQ(t.StatusCell(0), Pass("Update SPI flash ROM pass."));
    EXPECT_EQ(t.StatusCell(1), Neutral("No operations."));
    // The untouched slot counts as code 0 does: failed.
    EXPECT_EQ(t.h.Dialog().Session().passCount(), 1u);
    EXPECT_EQ(t.h.Dialog().Session().failCount(), 1u);
    // No result box, no restart question; the dialog ends with status 2.
    EXPECT_TRUE(t.h.prompter.messages.empty()) << MessageTexts(t.h.prompter).front();
    EXPECT_FALSE(t.Restarted());
    EXPECT_TRUE(t.h.Dialog().IsEnded());
    EXPECT_TRUE(t.h.Dialog().Stopped());
    EXPECT_EQ(t.h.Dialog().ExitStatus(), kExitStopped);
    EXPECT_NE(t.h.err.str().find("stopped: the controllers in progress were finished, 1 not "
                                 "started"),
              std::string::npos)
        << t.h.err.str();
    EXPECT_EQ(t.h.Bench()->OpenMappings(), 0u);

    const nlohmann::json r = Report();
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["stopped"], true);
    EXPECT_EQ(r["slots"][0]["status"]["code"], 10);
    EXPECT_TRUE(r["slots"][0]["time"].is_object());
    EXPECT_EQ(r["slots"][1]["status"]["code"], 0);
    // A slot that was never started has a null time in the report, while a finished one has an
    // object. A reader of the report must expect both.
    EXPECT_TRUE(r["slots"][1]["time"].is_null());
}

TEST_F(StoppedRun, SideBySideSlotsInProgressEndWhole) {
    // The work on a thread of its own, so the progress, and the stop, come while it runs.
    ThreadWorkRunner runner;
    t.h.RunWorkOn(runner);
    t.h.App().jobs = 2;
    std::optional<std::size_t> running; // the slot whose progress brought the stop
    t.h.surface.onSlotProgress = [&](std::size_t slot, const FlashProgress&) {
        // Keeps only the first slot that reports progress. Either one may be first here, so the
        // test cannot name it in advance.
        if (!running) {
            running = slot;
        }
        t.h.Dialog().RequestStop();
    };
    t.StartUp();
    // The slot that was running when the stop came ends whole; the other either had started
    // (and ends whole too) or is left untouched.
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(t.Code(*running), StatusCode::UpdatePass);
    EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), *running, t.fresh));
    // How far the other slot got depends on thread timing, so both ends are accepted, but each
    // must be complete: UpdatePass with the full new image, or NoOperation with the old firmware
    // intact. A code that does not match its flash fails.
    for (std::size_t slot : {0u, 1u}) {
        if (t.Code(slot) == StatusCode::UpdatePass) {
            EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), slot, t.fresh)) << slot;
        } else {
            EXPECT_EQ(t.Code(slot), StatusCode::NoOperation) << slot;
            EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), slot, slot == 0 ? t.oldFirst : t.oldSecond));
        }
    }
    EXPECT_EQ(t.h.Dialog().ExitStatus(), kExitStopped);
    EXPECT_EQ(t.h.Bench()->OpenMappings(), 0u);
}

TEST_F(StoppedRun, AStopBeforeTheRunTouchesNoController) {
    // Comes before start-up, so the request has to survive the initialisation and still be seen
    // when the automatic run begins.
    t.h.Dialog().RequestStop();
    t.StartUp();
    EXPECT_EQ(t.Code(0), StatusCode::NoOperation);
    EXPECT_EQ(t.Code(1), StatusCode::NoOperation);
    EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), 0, t.oldFirst));
    EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), 1, t.oldSecond));
    EXPECT_EQ(t.h.Dialog().Session().failCount(), 2u);
    // Slots left out because of a stop do move the bar to its end, unlike those skipped by the
    // version restriction, and they count as failed.
    EXPECT_EQ(ProgressPositions(t.h.surface).back(), 2);
    EXPECT_EQ(t.h.Dialog().ExitStatus(), kExitStopped);
    EXPECT_NE(t.h.err.str().find("2 not started"), std::string::npos) << t.h.err.str();
    EXPECT_EQ(Report()["stopped"], true);
}

TEST(StopRequest, WhileTheDialogWaitsItEndsAsTheCloseBoxWithoutSaving) {
    TwoControllers t;
    t.options.updateFirmware = 1;
    t.StartUp();
    const std::string settings = ReadText(t.h.Dialog().SettingsPath());
    // Makes the dialog differ from the file. If the stop saved the settings, the file's text would
    // change, and the comparison below would show it.
    t.h.Dialog().Options().deviceSelected[1] = 0;
    t.h.Dialog().OnStopRequest();
    EXPECT_TRUE(t.h.Dialog().IsEnded());
    EXPECT_EQ(t.h.Dialog().DialogResult(), kIdCancel);
    EXPECT_EQ(t.h.Dialog().ExitStatus(), kExitStopped);
    EXPECT_EQ(ReadText(t.h.Dialog().SettingsPath()), settings);
    EXPECT_TRUE(FlashStartsWith(*t.h.Bench(), 0, t.oldFirst));
    EXPECT_NE(t.h.err.str().find("nimbrelwin: stopped"), std::string::npos);
}

// A stop while an end box is open counts as one during the run: the box ends as its No would,
// no restart is asked or made, the report written after the boxes says so, and the program
// ends with status 2.
struct BoxStopCase {
    const char* name;
    const char* arguments;
    // Compared with the whole text of the box, so it has to match the shown message exactly.
    std::string_view stopAt; // the box open when the stop comes
};

class StopDuringEndBox : public ::testing::TestWithParam<BoxStopCase> {};

TEST_P(StopDuringEndBox, CountsAndEndsTheProgram) {
    const BoxStopCase& c = GetParam();
    TwoControllers t(c.arguments);
    t.options.updateFirmware = 1;
    RunReport report((t.h.dir.Path() / "report.json").string(), "bench.json");
    t.h.App().report = &report;
    // The queued Yes must lose against the stop: even when the stop arrives at the restart
    // question itself, no restart may be journalled.
    t.h.prompter.answers.push_back(PromptAnswer::Yes);
    // Runs while the box is open, before its answer takes effect, which is the moment the case is
    // about.
    t.h.prompter.onShow = [&](const PromptRecord& box) {
        if (box.text == c.stopAt) {
            t.h.Dialog().RequestStop();
        }
    };
    // Empty arguments mean an interactive dialog, which needs the button; with "/A" start-up
    // performs the run and reaches the boxes by itself.
    if (std::string_view(c.arguments).empty()) {
        t.Run();
    } else {
        t.StartUp();
    }

    EXPECT_EQ(t.Code(0), StatusCode::UpdatePass);
    EXPECT_EQ(t.Code(1), StatusCode::UpdatePass);
    // The box that was open when the stop came may be the restart question. In the first case it
    // is the result box, and then no question may follow it.
    for (const std::string& text : MessageTexts(t.h.prompter)) {
        EXPECT_TRUE(text == c.stopAt || text.find("reboot") == std::string::npos) << text;
    }
    EXPECT_FALSE(t.Restarted());
    EXPECT_TRUE(t.h.Dialog().IsEnded());
    EXPECT_EQ(t.h.Dialog().ExitStatus(), kExitStopped);
    EXPECT_NE(t.h.err.str().find("nimbrelwin: stopped"), std::string::npos) << t.h.err.str();
    std::ifstream in(t.h.dir.Path() / "report.json");
    const nlohmann::json r = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["stopped"], true);
    EXPECT_EQ(r["slots"][0]["status"]["code"], 10);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, StopDuringEndBox,
    ::testing::Values(BoxStopCase{"AutoResultBox", "/A", "OrvikFWUpgrage Success !"},
                      BoxStopCase{"AutoRestartQuestion", "/A",
                                  "Please reboot the system to make the new settings validate."},
                      BoxStopCase{"StartRestartQuestion", "",
                                  "Please reboot the system to make the new settings validate."}),
    [](const ::testing::TestParamInfo<BoxStopCase>& info) { return std::string(info.param.name); });

TEST(StartRunWrites, AFailedSettingsSaveIsSaidAndReportedAndTheRunGoesOn) {
    TwoControllers t;
    t.options.updateFirmware = 1;
    RunReport report((t.h.dir.Path() / "report.json").string(), "bench.json");
    t.h.App().report = &report;
    t.StartUp();
    // The settings file's name taken by a folder: no new file can take its place.
    const std::string path = t.h.Dialog().SettingsPath();
    // Start-up has already read its settings from this file, so taking it away now affects only
    // the saves that follow.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    t.h.prompter.answers.push_back(PromptAnswer::No);
    t.h.surface.Click(t.h.Dialog(), kIdStart);

    EXPECT_EQ(t.Code(0), StatusCode::UpdatePass);
    EXPECT_EQ(t.Code(1), StatusCode::UpdatePass);
    const std::string problem = "settings not saved: cannot write " + path;
    EXPECT_NE(t.h.err.str().find("nimbrelwin: " + problem + "\n"), std::string::npos)
        << t.h.err.str();
    std::ifstream in(t.h.dir.Path() / "report.json");
    const nlohmann::json r = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(r.is_object());
    // Exactly one entry, with the same words as on standard error but without the program's name
    // in front.
    EXPECT_EQ(r["writeProblems"], nlohmann::json::array({problem}));
    EXPECT_EQ(r["stopped"], false);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_FALSE(t.h.Dialog().IsFinished());
    // Failing to save the settings is reported but does not change the exit status, because the
    // controllers themselves were updated.
    EXPECT_EQ(t.h.Dialog().ExitStatus(), 0);

    // Rescan and OK save too, and say so as well.
    t.h.err.str("");
    // The error text was emptied just before, so the two matches required below stand for one
    // message from each of these two commands.
    t.h.Dialog().OnRescan();
    t.h.Dialog().OnOkCommand();
    const std::string err = t.h.err.str();
    const std::size_t first = err.find(problem);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_NE(err.find(problem, first + 1), std::string::npos) << err;
}

TEST(StartRunWrites, ASuccessfulRunReportsNoWriteProblem) {
    TwoControllers t("/A");
    t.options.updateFirmware = 1;
    RunReport report((t.h.dir.Path() / "report.json").string(), "bench.json");
    t.h.App().report = &report;
    t.StartUp();
    EXPECT_EQ(t.h.Dialog().ExitStatus(), 0);
    EXPECT_EQ(t.h.err.str().find("not saved"), std::string::npos) << t.h.err.str();
    std::ifstream in(t.h.dir.Path() / "report.json");
    const nlohmann::json r = nlohmann::json::parse(in, nullptr, false);
    // The list is present and empty after a good run, so a reader can test its length without
    // first asking whether it exists.
    EXPECT_EQ(r["writeProblems"], nlohmann::json::array());
}

} // namespace
} // namespace nimbrel::test
