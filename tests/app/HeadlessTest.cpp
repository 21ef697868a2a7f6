/*
 * Checks the text front end: how message boxes, control states and the device list turn into plain
 * output, and how a whole run without a window ends. The prompter and surface tests write to
 * string streams and compare the exact text. The Headless tests pass one EmptyMachine for each
 * machine interface of the context, run the program to its end, and then compare the exit status,
 * both streams and the driver counters.
 */
#include "ui/text/Headless.h"
#include "EmptyMachine.h"
#include "app/AppContext.h"
#include "ui/CListCtrlEx.h"
#include "ui/text/TextPrompter.h"
#include "ui/text/TextSurface.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace nimbrel::test {
namespace {

TEST(TextPrompter, PrintsCaptionAndTextAndAnswers) {
    std::ostringstream out;
    TextPrompter yes(out, PromptAnswer::Yes);
    // An Ok box returns Ok whatever answer the prompter was built with; the fixed answer is used
    // for the Yes/No box below. The trailing "\r\n" must not add a blank line to the output.
    EXPECT_EQ(yes.ShowMessage("Please Input FW Version!!\r\n", "", PromptButtons::Ok,
                              PromptIcon::Default),
              PromptAnswer::Ok);
    EXPECT_EQ(yes.ShowMessage("Disable PowerManagement OK.", "OrvikTips", PromptButtons::Ok,
                              PromptIcon::None),
              PromptAnswer::Ok);
    EXPECT_EQ(yes.ShowMessage("Reboot?", "", PromptButtons::YesNo, PromptIcon::Default),
              PromptAnswer::Yes);
    EXPECT_EQ(out.str(), "[nimbrelwin] Please Input FW Version!!\n"
                         "[OrvikTips] Disable PowerManagement OK.\n"
                         "[nimbrelwin] Reboot?\n");
    TextPrompter no(out, PromptAnswer::No);
    EXPECT_EQ(no.ShowMessage("Reboot?", "", PromptButtons::YesNo, PromptIcon::Default),
              PromptAnswer::No);
    // There is nobody to pick a file, so the request ends like a cancelled one.
    EXPECT_FALSE(no.ChooseFile("(*.*)|*.*||", "/tmp/*.*").has_value());
}

TEST(TextPrompter, DefaultCaptionIsTheExecutableNameWithoutExtension) {
    // Both slash kinds separate folders, and only the last extension is dropped, so
    // "orvik.line.bin" gives "orvik.line". A leading dot does not start an extension: ".hidden"
    // stays whole. When no file name is left, as with "" or a path ending in a slash, the caption
    // falls back to "nimbrelwin".
    const struct {
        const char* path;
        const char* caption;
    } cases[] = {
        {"/usr/bin/nimbrelwin", "nimbrelwin"}, {"C:\\Tools\\NimbrelWin.exe", "NimbrelWin"},
        {"./orvik.line.bin", "orvik.line"},    {"nimbrelwin", "nimbrelwin"},
        {"/opt/.hidden", ".hidden"},           {"", "nimbrelwin"},
        {"/usr/bin/", "nimbrelwin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExecutableCaption(c.path), c.caption) << c.path;
    }
    std::ostringstream out;
    // The derived name replaces an empty caption only; "OrvikTips" is printed as given.
    TextPrompter prompter(out, PromptAnswer::Yes, ExecutableCaption("/srv/line/OrvikLine.exe"));
    prompter.ShowMessage("Enable PowerManagement ok.", "", PromptButtons::Ok, PromptIcon::Default);
    prompter.ShowMessage("Disable PowerManagement OK.", "OrvikTips", PromptButtons::Ok,
                         PromptIcon::None);
    EXPECT_EQ(out.str(), "[OrvikLine] Enable PowerManagement ok.\n"
                         "[OrvikTips] Disable PowerManagement OK.\n");
}

TEST(TextSurface, KeepsControlStatesAndIgnoresUnknownIds) {
    std::ostringstream notices;
    TextSurface s(notices);
    s.SetChecked(1004, true);
    s.SetEnabled(1005, false);
    s.SetText(1001, "fw.bin");
    EXPECT_TRUE(s.IsChecked(1004));
    EXPECT_FALSE(s.IsEnabled(1005));
    EXPECT_TRUE(s.IsEnabled(1006));
    EXPECT_EQ(s.GetText(1001), "fw.bin");
    // Setting an unknown id must not create a control: afterwards it reads as unchecked and
    // disabled, while the known box 1006 is enabled without having been set.
    s.SetChecked(4242, true);
    EXPECT_FALSE(s.IsChecked(4242));
    EXPECT_FALSE(s.IsEnabled(4242));
    s.BeginScanNotice("Please wait", "nimbreltool");
    EXPECT_EQ(notices.str(), "[nimbreltool] Please wait\n");
}

TEST(TextSurface, PrintsTheListWithPaddedColumnsAndResultMarks) {
    CListCtrlEx list;
    list.InsertColumn(0, "H#", LVCFMT_CENTER, 50);
    list.InsertColumn(1, "Status", LVCFMT_CENTER, 255);
    for (int row = 0; row < 3; ++row) {
        // The row numbers become "0", "5" and "10", so the first column needs padding to two
        // characters in the upper rows. The last column gets none.
        list.InsertItem(ListItemDesc{LVIF_TEXT, row, 0, std::to_string(row * 5), 0});
    }
    // The three rows pair a status text with its cell colour; the expected marks are [pass] for
    // the first, [fail] for the second and none for the white one.
    const struct {
        int row;
        const char* text;
        ColorRef background;
    } cells[] = {{0, "Update SPI flash ROM pass.", Rgb(128, 255, 255)},
                 {1, "Can't open the file", Rgb(255, 162, 208)},
                 {2, "No operations.", Rgb(255, 255, 255)}};
    for (const auto& c : cells) {
        list.SetItemText(c.row, 1, c.text);
        // The cell record has to exist before FindCellInfo, whose result is dereferenced at once;
        // the ASSERT stops the test if it does not.
        ASSERT_TRUE(list.EnsureCellInfo(c.row, 1));
        list.FindCellInfo(c.row, 1)->background = c.background;
    }
    std::ostringstream out;
    PrintDeviceTable(list, out);
    EXPECT_EQ(out.str(), "H# | Status\n"
                         "0  | Update SPI flash ROM pass. [pass]\n"
                         "5  | Can't open the file [fail]\n"
                         "10 | No operations.\n");
}

TEST(Headless, EndsAsAnOrdinaryCloseWithoutSavingAndPrintsTheList) {
    EmptyMachine machine("none");
    std::ostringstream out, err;
    AppContext app{machine, machine, machine, machine, machine, machine, "/nonexistent-nimbrel-dir",
                   "",      out,     err};
    EXPECT_EQ(RunHeadless(app, PromptAnswer::No), 0);
    EXPECT_EQ(err.str(), "[nimbreltool] Please wait until the tool finishes the scanning "
                         "function. It may take a few moments.\n");
    // With no device found the list still has one row of placeholders. The exact match also shows
    // that no message box was printed on the way.
    EXPECT_EQ(out.str(), "H# | Bus | Dev | Fun | FW ver. | SPI Name | Capacity | Status\n"
                         "0  | na  | na  | na  | None    | None     | None     | None\n");
    EXPECT_EQ(machine.unloads, 2); // start-up, then the close
}

TEST(Headless, PowerManagementModePrintsOnlyItsResult) {
    EmptyMachine machine("none");
    std::ostringstream out, err;
    AppContext app{machine, machine, machine, machine, machine, machine, "/nonexistent-nimbrel-dir",
                   "/P",    out,     err};
    // -1 is the status of a pass here, so a caller must not read a nonzero status as failure in
    // this mode. The result has no line end, and no list follows it.
    EXPECT_EQ(RunHeadless(app, PromptAnswer::No), -1);
    EXPECT_EQ(out.str(), "PASS");
}

TEST(Headless, UsagePrintsTheUsageBoxAndNoList) {
    EmptyMachine machine("none");
    std::ostringstream out, err;
    AppContext app{machine, machine, machine, machine, machine, machine, "/nonexistent-nimbrel-dir",
                   "/?",    out,     err};
    EXPECT_EQ(RunHeadless(app, PromptAnswer::No), 1);
    // Only the beginning is compared, so the option lines below the heading can change without
    // touching this test.
    EXPECT_TRUE(out.str().starts_with("[nimbrelwin] Usage: Orvik NimbrelWin.exe [/? | /O | /DBG] \n"
                                      "OPTIONS\n"))
        << out.str();
    EXPECT_EQ(err.str(), "");
    // The usage text is shown before the hardware is reached: the driver was not loaded and no
    // scanning notice went to err.
    EXPECT_EQ(machine.loads, 0);
}

} // namespace
} // namespace nimbrel::test
