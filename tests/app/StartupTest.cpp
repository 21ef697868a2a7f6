#include "DialogHarness.h"
#include "app/CommandLine.h"
#include "app/ControlIds.h"
#include "app/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace nimbrel::test {
namespace {

// Gives log.size() when no entry starts with the prefix. A missing entry therefore sorts after
// every real one: "a < b" also holds when b is missing, while equality with log.size() is the test
// for absence.
std::size_t IndexOf(const std::vector<std::string>& log, std::string_view prefix) {
    const auto it = std::find_if(log.begin(), log.end(),
                                 [&](const std::string& line) { return line.starts_with(prefix); });
    return static_cast<std::size_t>(it - log.begin());
}

// An options file as the dialog writes it, with some bytes set.
std::string SettingsText(std::string_view path, std::uint8_t erase, std::uint8_t update,
                         std::uint8_t keepConfig, std::uint8_t keepRecord,
                         std::uint8_t registerOnly) {
    // The flags are bytes and not bools so that a test can write values such as 2, which start-up
    // must tell apart from 1. Options not set here keep the defaults of UpdateOptions.
    UpdateOptions o;
    o.firmwarePath = std::string(path);
    o.eraseOnly = erase;
    o.updateFirmware = update;
    o.keepCustomerConfig = keepConfig;
    o.keepRecordTable = keepRecord;
    o.registerTableOnly = registerOnly;
    return FormatSettings("ignored", o);
}

TEST(StartUp, EmptyCommandLineGoesInteractiveAfterTheScan) {
    DialogHarness h;
    EXPECT_TRUE(h.Dialog().OnInitDialog());
    EXPECT_FALSE(h.Dialog().IsFinished());
    EXPECT_EQ(h.Dialog().ExitStatus(), 0);
    EXPECT_EQ(h.surface.title, kDialogTitle);
    EXPECT_TRUE(h.surface.Contains("sysmenu 16 " + std::string(kAboutMenuText)));
    EXPECT_FALSE(h.surface.noticeShown);
    EXPECT_TRUE(h.prompter.messages.empty());
    EXPECT_EQ(h.Dialog().Session().fileCheckCode(), StatusCode::FileNotChecked);
    EXPECT_EQ(h.Dialog().CurrentDirectory(), h.dir.Path().string());
    EXPECT_EQ(h.Dialog().SettingsPath(), SettingsPathFor(h.dir.Path().string()));
    // Unload, then load, before the scan.
    EXPECT_EQ(h.Empty().loads, 1);
    EXPECT_EQ(h.Empty().unloads, 1);
    // The empty machine gives the one-row list.
    EXPECT_EQ(h.surface.list.GetItemCount(), 1);
}

// Each position is that of the first entry with its prefix. The control entries are searched
// without their value, so the test fixes the order of the steps and not what they set.
TEST(StartUp, RunsItsStepsInOrder) {
    DialogHarness h;
    h.Dialog().OnInitDialog();
    const auto& log = h.surface.log;
    const std::size_t menu = IndexOf(log, "sysmenu");
    const std::size_t title = IndexOf(log, "title");
    const std::size_t notice = IndexOf(log, "notice [nimbreltool] ");
    const std::size_t pathBox = IndexOf(log, "text 1001");
    const std::size_t eraseBox = IndexOf(log, "check 1002");
    const std::size_t updateBox = IndexOf(log, "check 1004");
    const std::size_t noticeEnd = IndexOf(log, "notice end");
    // Only the last position needs this bound. The chain of strict comparisons below puts the
    // others beneath it, so none of them can be the not-found value, and log[notice] is a valid
    // access.
    ASSERT_LT(noticeEnd, log.size());
    EXPECT_LT(menu, title);
    EXPECT_LT(title, notice);
    EXPECT_LT(notice, pathBox);
    EXPECT_LT(pathBox, eraseBox);
    EXPECT_LT(eraseBox, updateBox);
    EXPECT_LT(updateBox, noticeEnd);
    EXPECT_EQ(log[notice], "notice [nimbreltool] " + std::string(kScanNoticeText));
}

// The arguments cover both letter cases, a switch in the middle of a word ("x/?y") and usage next
// to another switch. In "/A /h" usage wins, and auto mode stays off.
TEST(StartUp, UsageEndsWithStatusOneBeforeNoticeOrSettings) {
    for (const char* args : {"/?", "x/?y", "/h", "/H", "/A /h"}) {
        DialogHarness h({}, args);
        // The file names a firmware path on purpose: the empty firmwarePath checked below shows
        // that start-up stopped before it read the settings.
        h.dir.Write("orvikupd.ini", SettingsText("fw.bin", 0, 1, 0, 0, 0));
        h.Dialog().OnInitDialog();
        EXPECT_TRUE(h.Dialog().IsFinished()) << args;
        EXPECT_EQ(h.Dialog().ExitStatus(), 1) << args;
        // An assertion and not an expectation, because messages[0] is read next and must exist.
        ASSERT_EQ(h.prompter.messages.size(), 1u) << args;
        EXPECT_EQ(h.prompter.messages[0].text, UsageText());
        EXPECT_EQ(h.prompter.messages[0].caption, "");
        EXPECT_EQ(h.prompter.messages[0].icon, PromptIcon::Information);
        EXPECT_EQ(h.prompter.messages[0].buttons, PromptButtons::Ok);
        // Equal to the log's size means that no notice entry was written at all, neither the begin
        // nor the end.
        EXPECT_EQ(IndexOf(h.surface.log, "notice"), h.surface.log.size()) << args;
        EXPECT_EQ(h.Dialog().Options().firmwarePath, "") << args;
        EXPECT_EQ(h.Empty().loads, 0) << args;
        EXPECT_FALSE(h.Dialog().Switches().autoMode) << args;
    }
}

// Compared byte for byte, including the tabs and the blanks before some line ends, so a change to
// the text has to be made here as well.
TEST(StartUp, UsageTextIsTheSevenLines) {
    EXPECT_EQ(UsageText(), "Usage: Orvik NimbrelWin.exe [/? | /O | /DBG] \r\n"
                           "OPTIONS\r\n"
                           " /O\tPrint out device info to log file\r\n"
                           " /L [ Version ]\t\tRestrict FW Version to update\r\n"
                           " /A\t\t\tAuto Mode\r\n"
                           " /S\t\t\tSilent Install \r\n"
                           " /DBG\tSet Debug Message Level (0-9)\r\n");
}

TEST(StartUp, VersionSwitchAloneWarnsStillScansAndEndsWith18) {
    DialogHarness h({}, "/L");
    h.Dialog().OnInitDialog();
    ASSERT_EQ(h.prompter.messages.size(), 1u);
    EXPECT_EQ(h.prompter.messages[0].text, "Please Input FW Version!!\r\n");
    EXPECT_EQ(h.prompter.messages[0].icon, PromptIcon::Default);
    EXPECT_EQ(h.surface.list.GetItemCount(), 1); // the list was still filled
    EXPECT_TRUE(h.Dialog().IsFinished());
    // Finished but not ended: the status 18 comes from a posted quit request, while the dialog
    // itself has not been closed. That is why the remaining start-up steps still run.
    EXPECT_FALSE(h.Dialog().IsEnded());
    EXPECT_EQ(h.Dialog().ExitStatus(), 18);
    // Unloaded at the switch, then unloaded and loaded again before the scan.
    EXPECT_EQ(h.Empty().unloads, 2);
    EXPECT_EQ(h.Empty().loads, 1);
}

TEST(StartUp, DeviceLogSwitchInAnyCaseWritesTheLogAndEndsWith18) {
    for (const char* args : {"/O", "/o"}) {
        DialogHarness h({}, args);
        // The old line makes the empty result below meaningful: the log is started afresh and not
        // appended to, even when there is no controller to write about.
        h.dir.Write("VeskVersion.txt", "stale line\r\n");
        h.Dialog().OnInitDialog();
        EXPECT_TRUE(h.Dialog().Switches().deviceLogMode);
        EXPECT_TRUE(h.dir.Exists("VeskVersion.txt"));
        EXPECT_EQ(h.dir.Read("VeskVersion.txt"), ""); // no controller: an empty log
        EXPECT_EQ(h.Dialog().ExitStatus(), 18) << args;
        EXPECT_EQ(h.surface.list.GetItemCount(), 1); // the later steps still ran
    }
}

TEST(StartUp, SilentSwitchHidesTheWindowAtOnce) {
    DialogHarness h({}, "/S");
    h.Dialog().OnInitDialog();
    EXPECT_FALSE(h.surface.windowVisible);
    // If the window were never hidden, the left side would be log.size() and the comparison would
    // fail, so this checks both that it is hidden and that this comes before the path box is
    // filled.
    EXPECT_LT(IndexOf(h.surface.log, "hide"), IndexOf(h.surface.log, "text 1001"));
    EXPECT_FALSE(h.Dialog().IsFinished());
}

// Switches are recognised without a blank between them. Auto mode closes the dialog itself, so
// here IsEnded is true, unlike the cases that only post a quit request.
TEST(StartUp, AutoAndSilentWithoutSpaceRunTheAutomaticUpdate) {
    DialogHarness h({}, "/A/S");
    h.Dialog().OnInitDialog();
    EXPECT_TRUE(h.Dialog().Switches().autoMode);
    EXPECT_TRUE(h.Dialog().Switches().silentMode);
    EXPECT_FALSE(h.surface.windowVisible);
    EXPECT_TRUE(h.Dialog().IsEnded());
    EXPECT_EQ(h.Dialog().DialogResult(), kIdCancel);
    // Nothing found, nothing passed.
    EXPECT_EQ(h.Dialog().ExitStatus(), 2);
}

// Both switches ask for an unattended run, but only one can take place. The empty output shows
// that the power management run, which prints its verdict, did not start.
TEST(StartUp, AutoWinsOverUnattendedPowerManagement) {
    DialogHarness h({}, "/A /P");
    h.Dialog().OnInitDialog();
    EXPECT_TRUE(h.Dialog().IsEnded());
    EXPECT_EQ(h.out.str(), ""); // no PASS or FAIL
    EXPECT_EQ(h.Dialog().ExitStatus(), 2);
}

// The lower-case switch is enough to start the run. A machine without a matching device counts as
// PASS, and the run shows no box that would wait for an operator.
TEST(StartUp, UnattendedPowerManagementReportsAndEnds) {
    DialogHarness h({}, "/p");
    h.Dialog().OnInitDialog();
    EXPECT_TRUE(h.Dialog().IsEnded());
    EXPECT_EQ(h.out.str(), "PASS"); // no matching device
    EXPECT_EQ(h.Dialog().ExitStatus(), -1);
    EXPECT_TRUE(h.prompter.messages.empty());
}

// "/O" and "/L" alone leave a quit request with status 18. With "/P" in the same command line, in
// either order, the status is -1 and the dialog is ended, so the pending 18 must not win.
TEST(StartUp, PowerManagementEndsTheProcessEvenWithAQuitRequestPending) {
    for (const char* args : {"/O /P", "/o/p", "/P /L"}) {
        DialogHarness h({}, args);
        h.Dialog().OnInitDialog();
        EXPECT_TRUE(h.Dialog().IsEnded()) << args;
        EXPECT_EQ(h.out.str(), "PASS") << args;
        EXPECT_EQ(h.Dialog().ExitStatus(), -1) << args;
    }
}

TEST(StartUp, ShowsTheOptionsReadFromTheSettingsFile) {
    struct Case {
        // The first five values go into the settings file, the six bools are the expected boxes,
        // and the last two are the keep options held after start-up. The keep boxes are enabled
        // exactly when the update box is checked. In the row {0, 1, 1, 0, 0} the config choice
        // survives as 1; in {0, 0, 1, 1, 0} update is off, so both keep boxes are disabled and
        // unchecked and both options drop to 0.
        std::uint8_t erase, update, keepConfig, keepRecord, registerOnly;
        bool eraseBox, registerBox, updateBox, keepConfigBox, keepRecordBox, keepEnabled;
        std::uint8_t keepConfigAfter, keepRecordAfter;
    };
    const Case cases[] = {
        {0, 1, 1, 0, 0, false, false, true, true, false, true, 1, 0},
        {0, 1, 0, 1, 0, false, false, true, false, true, true, 0, 1},
        {0, 0, 1, 1, 0, false, false, false, false, false, false, 0, 0},
        {1, 0, 0, 0, 0, true, false, false, false, false, false, 0, 0},
        {0, 0, 0, 0, 1, false, true, false, false, false, false, 0, 0},
        // Shown as they are, even when the file breaks the exclusion.
        {1, 1, 0, 0, 1, true, true, true, false, false, true, 0, 0},
        // Only exactly 1 counts as on.
        {2, 2, 0, 0, 2, false, false, false, false, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        DialogHarness h;
        h.dir.Write("orvikupd.ini", SettingsText("C:fw.bin", c.erase, c.update, c.keepConfig,
                                                 c.keepRecord, c.registerOnly));
        h.Dialog().OnInitDialog();
        const auto& box = h.surface.controls;
        const std::string at =
            "case erase=" + std::to_string(c.erase) + " update=" + std::to_string(c.update);
        EXPECT_EQ(box.at(kIdEraseOnly).checked, c.eraseBox) << at;
        EXPECT_EQ(box.at(kIdRegisterTableOnly).checked, c.registerBox) << at;
        EXPECT_EQ(box.at(kIdUpdateFirmware).checked, c.updateBox) << at;
        EXPECT_EQ(box.at(kIdKeepCustomerConfig).checked, c.keepConfigBox) << at;
        EXPECT_EQ(box.at(kIdKeepRecordTable).checked, c.keepRecordBox) << at;
        EXPECT_EQ(box.at(kIdKeepCustomerConfig).enabled, c.keepEnabled) << at;
        EXPECT_EQ(box.at(kIdKeepRecordTable).enabled, c.keepEnabled) << at;
        EXPECT_EQ(h.Dialog().Options().keepCustomerConfig, c.keepConfigAfter) << at;
        EXPECT_EQ(h.Dialog().Options().keepRecordTable, c.keepRecordAfter) << at;
        EXPECT_EQ(box.at(kIdFwPath).text, "C:fw.bin") << at;
        EXPECT_EQ(h.Dialog().Options().firmwarePath, "C:fw.bin") << at;
    }
}

// The box shows the text as read, while the option takes a limited copy: of 200 characters the box
// keeps 200 and firmwarePath the first 126.
TEST(StartUp, PathFromSettingsGoesThroughThePathBoxRule) {
    DialogHarness h;
    const std::string longPath(200, 'p');
    h.dir.Write("orvikupd.ini", SettingsText(longPath, 0, 1, 0, 0, 0));
    h.Dialog().OnInitDialog();
    EXPECT_EQ(h.surface.controls.at(kIdFwPath).text, longPath);
    EXPECT_EQ(h.Dialog().Options().firmwarePath, longPath.substr(0, 126));
}

TEST(StartUp, ReadsNoSettingsFileAsAllOptionsOff) {
    DialogHarness h;
    h.Dialog().OnInitDialog();
    EXPECT_EQ(h.Dialog().Options(), UpdateOptions{});
    EXPECT_FALSE(h.dir.Exists("orvikupd.ini")); // start-up writes nothing
}

TEST(StartUp, SelectsThePresentControllersAndLeavesNothingMapped) {
    DialogHarness h(R"({"devices":[
        {"location":"03:00.0","vendorId":"0xE1A5","deviceId":"0xC512",
         "flash":{"part":"W25X10CL"}},
        {"location":"04:00.0","vendorId":"0xE1A5","deviceId":"0xC520",
         "flash":{"part":"W25X10CL"}}]})");
    ASSERT_NE(h.Bench(), nullptr);
    h.dir.Write("orvikupd.ini", "DEV 0=0\r\nDEV 5=1\r\nDEV 7=2\r\n");
    h.Dialog().OnInitDialog();
    EXPECT_FALSE(h.Dialog().IsFinished());
    EXPECT_EQ(h.Dialog().Session().controllers().count, 2);
    const auto& selected = h.Dialog().Options().deviceSelected;
    EXPECT_EQ(selected[0], 1);
    EXPECT_EQ(selected[1], 1);
    EXPECT_EQ(selected[5], 0);
    EXPECT_EQ(selected[7], 2); // neither 0 nor 1: left alone
    for (std::size_t slot = 0; slot < kDevBoxCount; ++slot) {
        const auto& box = h.surface.controls.at(DevBoxId(slot));
        EXPECT_EQ(box.checked, slot < 2) << slot;
        EXPECT_EQ(box.enabled, slot < 2) << slot;
    }
    EXPECT_EQ(h.surface.list.GetItemCount(), 2);
    EXPECT_EQ(h.surface.list.GetItemText(1, 1), "04");
    EXPECT_EQ(h.surface.list.GetItemText(0, 5), "W25X10CL");
    EXPECT_EQ(h.Bench()->OpenMappings(), 0u);
    EXPECT_EQ(h.Bench()->OutstandingGrantRequests(), 0u);
    EXPECT_EQ(h.Bench()->SelectedChips(), 0u);
}

} // namespace
} // namespace nimbrel::test
