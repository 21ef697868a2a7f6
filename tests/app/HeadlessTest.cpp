#include "ui/text/Headless.h"
#include "EmptyMachine.h"
#include "app/AppContext.h"
#include "app/DeviceTable.h"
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
    DeviceTable table;
    for (std::size_t c = 0; c < kDeviceColumnCount; ++c) {
        table.titles[c] = std::string(kDeviceColumns[c].title);
    }
    const struct {
        const char* number;
        DeviceCell status;
    } rows[] = {{"0", StatusCell(StatusCode::UpdatePass)},
                {"5", DeviceCell{.text = "Can't open the file", .shade = ResultClass::Fail}},
                {"10", StatusCell(StatusCode::NoOperation)},
                {"15", DeviceCell{}}};
    for (const auto& r : rows) {
        DeviceRow& row = table.rows.emplace_back();
        row[0].text = r.number;
        const char* middle[] = {"01", "00", "00", "A", "B", "C"};
        for (std::size_t c = 1; c <= 6; ++c) {
            row[c].text = middle[c - 1];
        }
        row[kStatusColumn] = r.status;
    }
    std::ostringstream out;
    PrintDeviceTable(table, out);
    EXPECT_EQ(
        out.str(),
        "H# | Bus | Dev | Fun | FW ver. | SPI Name | Capacity | Status\n"
        "0  | 01  | 00  | 00  | A       | B        | C        | Update SPI flash ROM pass. [pass]\n"
        "5  | 01  | 00  | 00  | A       | B        | C        | Can't open the file [fail]\n"
        "10 | 01  | 00  | 00  | A       | B        | C        | No operations.\n"
        "15 | 01  | 00  | 00  | A       | B        | C        |\n");
}

// A headless run on a machine without controllers, by its command line: how it ends, what it
// prints, and how often it loads and unloads the access library.
struct HeadlessCase {
    const char* name;
    const char* arguments;
    int status;
    std::string out;
    bool outIsWhole; // otherwise out is how standard output starts
    std::string err;
    int loads, unloads;
};

const std::string kScanNotice = "[nimbreltool] Please wait until the tool finishes the scanning "
                                "function. It may take a few moments.\n";

const HeadlessCase kHeadless[] = {
    // An ordinary close, without saving the settings, after the list; the library is unloaded
    // at start-up and again at the close.
    {"OrdinaryClose", "", 0,
     "H# | Bus | Dev | Fun | FW ver. | SPI Name | Capacity | Status\n"
     "0  | na  | na  | na  | None    | None     | None     | None\n",
     true, kScanNotice, 1, 2},
    // The power-management mode prints only its result and unloads the library before it ends.
    {"PowerManagementMode", "/P", -1, "PASS", true, kScanNotice, 1, 2},
    // The usage box comes before the scan notice and before the library is loaded.
    {"Usage", "/?", 1, "[nimbrelwin] Usage: Orvik NimbrelWin.exe [/? | /O | /DBG] \nOPTIONS\n",
     false, "", 0, 0},
};

class HeadlessTest : public ::testing::TestWithParam<HeadlessCase> {};

TEST_P(HeadlessTest, EndsPrintsAndUnloadsAsItsCommandLineSays) {
    const HeadlessCase& tc = GetParam();
    EmptyMachine machine("none");
    std::ostringstream out, err;
    AppContext app{
        machine,      machine, machine, machine, machine, machine, "/nonexistent-nimbrel-dir",
        tc.arguments, out,     err};
    EXPECT_EQ(RunHeadless(app, PromptAnswer::No), tc.status);
    if (tc.outIsWhole) {
        EXPECT_EQ(out.str(), tc.out);
    } else {
        EXPECT_TRUE(out.str().starts_with(tc.out)) << out.str();
    }
    EXPECT_EQ(err.str(), tc.err);
    EXPECT_EQ(machine.loads, tc.loads);
    EXPECT_EQ(machine.unloads, tc.unloads);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeadlessTest, ::testing::ValuesIn(kHeadless),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel::test
