#include "DialogHarness.h"
#include "app/ControlIds.h"
#include "app/Settings.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrel::test {
namespace {

TEST(PathBox, TypedPathKeepsAtMost126Characters) {
    struct Case {
        std::size_t typed, kept;
    };
    for (const Case c : {Case{0, 0}, Case{125, 125}, Case{126, 126}, Case{127, 126}, Case{130, 126},
                         Case{400, 126}}) {
        DialogHarness h;
        std::string path(c.typed, 'a');
        if (!path.empty()) {
            // The last character differs from the rest, so the check tells which end was cut: with
            // 126 typed the 'z' must survive, with 127 it must be gone and 126 'a's remain.
            path.back() = 'z';
        }
        h.surface.Type(h.Dialog(), path);
        EXPECT_EQ(h.Dialog().Options().firmwarePath, path.substr(0, c.kept)) << c.typed;
    }
}

TEST(PathBox, CutNeverLeavesHalfACharacter) {
    DialogHarness h;
    // The two bytes of the character fall at positions 126 and 127. A plain cut at 126 bytes would
    // keep a lone 0xC3, so the whole character goes and 125 bytes remain; the 'b' behind it must
    // not move up into the free place.
    const std::string path = std::string(125, 'a') + "\xC3\xA9" + "b"; // 'é' across the limit
    h.surface.Type(h.Dialog(), path);
    EXPECT_EQ(h.Dialog().Options().firmwarePath, std::string(125, 'a'));
}

TEST(FwBrowser, AsksWithTheFilterAndTheInitialName) {
    DialogHarness h;
    h.Dialog().OnInitDialog();
    h.surface.Click(h.Dialog(), kIdFwBrowser);
    ASSERT_EQ(h.prompter.fileRequests.size(), 1u);
    EXPECT_EQ(h.prompter.fileRequests[0].first, "(*.*)|*.*||");
#if defined(_WIN32)
    EXPECT_EQ(h.prompter.fileRequests[0].second, h.dir.Path().string() + "\\*.*");
#else
    EXPECT_EQ(h.prompter.fileRequests[0].second, h.dir.Path().string() + "/*.*");
#endif
}

// A chosen path has a larger limit than a typed one, 254 against 126. Only the stored option is
// cut: for a 300-character path the box still shows all 300 while firmwarePath holds the first
// 254.
TEST(FwBrowser, ChosenPathKeepsUpTo254Characters) {
    struct Case {
        std::size_t length, kept;
    };
    for (const Case c : {Case{20, 20}, Case{200, 200}, Case{254, 254}, Case{300, 254}}) {
        DialogHarness h;
        // The leading slash counts towards the length, hence the minus one.
        const std::string path = "/" + std::string(c.length - 1, 'f');
        h.prompter.files.push_back(path);
        h.surface.Click(h.Dialog(), kIdFwBrowser);
        EXPECT_EQ(h.surface.controls.at(kIdFwPath).text, path) << c.length;
        EXPECT_EQ(h.Dialog().Options().firmwarePath, path.substr(0, c.kept)) << c.length;
    }
}

TEST(FwBrowser, CancelOrEmptyPathChangesNothing) {
    // A disengaged optional is a cancelled file prompt; an engaged empty string is an answer
    // without a name. Both must leave the earlier path in the box and in the options.
    for (const std::optional<std::string>& answer :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        DialogHarness h;
        h.surface.Type(h.Dialog(), "old.bin");
        h.prompter.files.push_back(answer);
        h.surface.Click(h.Dialog(), kIdFwBrowser);
        EXPECT_EQ(h.surface.controls.at(kIdFwPath).text, "old.bin");
        EXPECT_EQ(h.Dialog().Options().firmwarePath, "old.bin");
    }
}

TEST(CheckFw, EmptyPathAsksForAFile) {
    DialogHarness h;
    h.surface.Click(h.Dialog(), kIdCheckFw);
    ASSERT_EQ(h.prompter.messages.size(), 1u);
    EXPECT_EQ(h.prompter.messages[0].text, "An Ombrel/R ROM file must be designated!!!");
    EXPECT_EQ(h.prompter.messages[0].icon, PromptIcon::Information);
    EXPECT_EQ(h.Dialog().Session().fileCheckCode(), StatusCode::FileMissing);
}

TEST(CheckFw, AnyReadableFilePassesWithoutTheUpdateOperation) {
    DialogHarness h;
    const auto file = h.dir.Write("junk.bin", "not an image at all");
    h.surface.Type(h.Dialog(), file.string());
    h.surface.Click(h.Dialog(), kIdCheckFw);
    ASSERT_EQ(h.prompter.messages.size(), 1u);
    EXPECT_EQ(h.prompter.messages[0].text, "Check the firmware file pass.");
    EXPECT_EQ(h.Dialog().Session().fileCheckCode(), StatusCode::FileCheckPass);
    EXPECT_EQ(h.Dialog().Session().image().size, 19u); // stays loaded
}

TEST(CheckFw, UpdateOperationValidatesTheFile) {
    DialogHarness h;
    const auto file = h.dir.Write("junk.bin", std::string(4096, 'x'));
    h.surface.Type(h.Dialog(), file.string());
    h.surface.Click(h.Dialog(), kIdUpdateFirmware);
    h.surface.Click(h.Dialog(), kIdCheckFw);
    EXPECT_EQ(h.Dialog().Session().fileCheckCode(), StatusCode::FileInvalid);
}

TEST(Closing, OkSavesUnloadsAndEnds) {
    DialogHarness h;
    h.Dialog().OnInitDialog();
    // Start-up may already have unloaded the driver, so the close is measured as one more than
    // this count.
    const int unloadsBefore = h.Empty().unloads;
    h.surface.Type(h.Dialog(), "C:fw.bin");
    h.surface.Click(h.Dialog(), kIdUpdateFirmware);
    h.surface.Click(h.Dialog(), kIdOk);
    EXPECT_TRUE(h.Dialog().IsEnded());
    EXPECT_EQ(h.Dialog().DialogResult(), kIdOk);
    EXPECT_EQ(h.surface.closedWith, kIdOk);
    EXPECT_EQ(h.Dialog().FwPathText(), "C:fw.bin");
    EXPECT_EQ(h.Empty().unloads, unloadsBefore + 1);
    EXPECT_EQ(h.Dialog().ExitStatus(), 0);
    UpdateOptions saved;
    // Reading the file back into fresh options proves that the values reached the disk, not only
    // the dialog's memory.
    ASSERT_TRUE(LoadSettings(h.Dialog().SettingsPath(), saved));
    EXPECT_EQ(saved, h.Dialog().Options());
    EXPECT_EQ(saved.updateFirmware, 1);
}

TEST(Closing, CancelLeavesTheSettingsFileAsItWas) {
    DialogHarness h;
    const std::string before = "load_fw=C:old.bin\r\n";
    h.dir.Write("orvikupd.ini", before);
    h.Dialog().OnInitDialog();
    // Changes the options in memory, so a save on cancel would alter the file and fail the byte
    // comparison below.
    h.surface.Click(h.Dialog(), kIdUpdateFirmware);
    h.surface.Click(h.Dialog(), kIdCancel);
    EXPECT_TRUE(h.Dialog().IsEnded());
    EXPECT_EQ(h.Dialog().DialogResult(), kIdCancel);
    EXPECT_EQ(h.Dialog().ExitStatus(), 0);
    EXPECT_EQ(h.dir.Read("orvikupd.ini"), before);
}

TEST(Closing, CommandsAfterTheEndAreIgnored) {
    DialogHarness h;
    h.surface.Click(h.Dialog(), kIdCancel);
    h.surface.Click(h.Dialog(), kIdOk);
    EXPECT_EQ(h.Dialog().DialogResult(), kIdCancel);
    // Had the second click been handled, OK would have written this file and replaced the result.
    EXPECT_FALSE(h.dir.Exists("orvikupd.ini"));
}

TEST(SystemMenu, AboutIgnoresTheLowFourBits) {
    DialogHarness h;
    EXPECT_TRUE(h.Dialog().OnSysCommand(16));
    // 16 | 0xF is 31; with the low four bits cleared it is 16 again, so it opens the about box
    // too. 32 keeps its value after the same masking and is not handled, which leaves two "about"
    // entries in the log.
    EXPECT_TRUE(h.Dialog().OnSysCommand(16 | 0xF));
    EXPECT_FALSE(h.Dialog().OnSysCommand(0xF060)); // close: the front end's own handling
    EXPECT_FALSE(h.Dialog().OnSysCommand(32));
    EXPECT_EQ(std::count(h.surface.log.begin(), h.surface.log.end(), "about"), 2);
}

TEST(PowerCommands, EnableReportsInTheStandardBox) {
    DialogHarness h;
    h.surface.Click(h.Dialog(), kIdEnablePM);
    ASSERT_EQ(h.prompter.messages.size(), 1u);
    EXPECT_EQ(h.prompter.messages[0].text, "Enable PowerManagement ok.");
    // The empty caption leaves the title to the front end; the disable command below names its own
    // instead.
    EXPECT_EQ(h.prompter.messages[0].caption, "");
    EXPECT_FALSE(h.Dialog().IsEnded());
}

TEST(PowerCommands, DisableIsInteractiveWithoutTheSwitch) {
    DialogHarness h;
    h.Dialog().OnInitDialog();
    h.surface.Click(h.Dialog(), kIdDisablePM);
    ASSERT_EQ(h.prompter.messages.size(), 1u);
    EXPECT_EQ(h.prompter.messages[0].text, "Disable PowerManagement OK.");
    EXPECT_EQ(h.prompter.messages[0].caption, "OrvikTips");
    EXPECT_FALSE(h.Dialog().IsEnded());
    // The outcome goes to the message box alone. The "/P" mode reports on this stream instead.
    EXPECT_EQ(h.out.str(), "");
}

} // namespace
} // namespace nimbrel::test
