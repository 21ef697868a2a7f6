/*
 * Checks how the start-up arguments become switches and a version pattern. The raw text is first
 * turned into a working copy, upper-cased and stripped of some characters, and both the usage
 * check and the switch scan read that copy. The scan cuts the switches out of the text it is
 * given; with /L present, the trimmed rest is the pattern. RemoveAll and Trim are also tested by
 * themselves.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrel {
namespace {

TEST(WorkingCopy, DeletesUnderscoresTabsAndLineFeedsKeepsSpacesAndUpperCases) {
    // The space and the carriage return survive, while the underscores, the tab and the line feed
    // vanish without leaving a gap.
    EXPECT_EQ(BuildWorkingCopy("a_b\tc\nd e__f\r"), "ABCD EF\r");
    EXPECT_EQ(BuildWorkingCopy(""), "");
    EXPECT_EQ(BuildWorkingCopy("___\t\n"), "");
    // Bytes beyond ASCII are not letters to upper-case.
    EXPECT_EQ(BuildWorkingCopy("/l \xC3\xA9x"), "/L \xC3\xA9X");
}

TEST(WorkingCopy, UsageSwitchFoundAnywhereInAnyCase) {
    // The switch is found even inside a word, as in "abc/hdef".
    for (const char* args : {"/?", "x/?y", "/h", "/H", "/a /h", "abc/hdef"}) {
        EXPECT_TRUE(WantsUsage(BuildWorkingCopy(args))) << args;
    }
    // "/ H" does not count: the space is kept in the working copy and parts the slash from the
    // letter.
    for (const char* args : {"", "/A", "?", "h", "/ H", "/O /L 1.0"}) {
        EXPECT_FALSE(WantsUsage(BuildWorkingCopy(args))) << args;
    }
}

struct SwitchCase {
    const char* args;
    // The order must match the table's columns, as its rows are filled in by position.
    bool log, power, autoMode, silent, restricted, missing;
    const char* pattern;
};

class SwitchTable : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTable, SetsSwitchesAndLeavesThePattern) {
    const SwitchCase& c = GetParam();
    std::string copy = BuildWorkingCopy(c.args);
    const SwitchScan scan = ScanModeSwitches(copy);
    const StartupSwitches& sw = scan.switches;
    EXPECT_EQ(sw.deviceLogMode, c.log);
    EXPECT_EQ(sw.unattendedPowerManagement, c.power);
    EXPECT_EQ(sw.autoMode, c.autoMode);
    EXPECT_EQ(sw.silentMode, c.silent);
    EXPECT_EQ(sw.versionRestricted, c.restricted);
    // Set when /L was given but nothing is left after trimming; versionRestricted stays true in
    // that case.
    EXPECT_EQ(scan.versionMissing, c.missing);
    // For "/l x /o /l y", cutting /O and both /L leaves " X   Y", and trimming gives "X   Y" with
    // its three inner spaces. "/DBG 3" is no switch to this scan and stays in the pattern.
    EXPECT_EQ(sw.versionPattern, c.pattern);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(CommandLine, SwitchTable, ::testing::Values(
    //          args                           log    power  auto   silent restr  missing pattern
    SwitchCase{"",                             false, false, false, false, false, false, ""},
    SwitchCase{"/o",                           true,  false, false, false, false, false, ""},
    SwitchCase{"/p",                           false, true,  false, false, false, false, ""},
    SwitchCase{"/A /L 12ab56_00_01_02",        false, false, true,  false, true,  false, "12AB56000102"},
    SwitchCase{"/L 1.0 /DBG 3",                false, false, false, false, true,  false, "1.0 /DBG 3"},
    SwitchCase{"/L",                           false, false, false, false, true,  true,  ""},
    SwitchCase{"/L   \t ",                     false, false, false, false, true,  true,  ""},
    SwitchCase{"/A /L",                        false, false, true,  false, true,  true,  ""},
    SwitchCase{"/A/S",                         false, false, true,  true,  false, false, ""},
    SwitchCase{"/A /P",                        false, true,  true,  false, false, false, ""},
    SwitchCase{"/L 1.0\t2",                    false, false, false, false, true,  false, "1.02"},
    SwitchCase{"/L 1.0 2",                     false, false, false, false, true,  false, "1.0 2"},
    SwitchCase{"/L 1\n2",                      false, false, false, false, true,  false, "12"},
    SwitchCase{"/O/P/A/S/L x",                 true,  true,  true,  true,  true,  false, "X"},
    SwitchCase{"/l x /o /l y",                 true,  false, false, false, true,  false, "X   Y"},
    SwitchCase{"stray words /A",               false, false, true,  false, false, false, ""},
    SwitchCase{"/S /L 1X3_4",                  false, false, false, true,  true,  false, "1X34"}));
// clang-format on

TEST(SwitchTable, WithoutVersionRestrictionTheRestIsIgnored) {
    // Stray words become a pattern only with /L; here they merely remain in the copy.
    std::string copy = BuildWorkingCopy("hello /A world");
    const SwitchScan scan = ScanModeSwitches(copy);
    EXPECT_TRUE(scan.switches.autoMode);
    EXPECT_FALSE(scan.switches.versionRestricted);
    EXPECT_EQ(scan.switches.versionPattern, "");
    EXPECT_EQ(copy, "HELLO  WORLD"); // "/A" is cut out without a trim
}

TEST(SwitchTable, RemoveAllCutsEveryOccurrenceOfTheOriginalText) {
    std::string text = "/A1/A2/A";
    RemoveAll(text, "/A");
    EXPECT_EQ(text, "12");
    // The match at index 1 is cut, and the outer characters close up to a new "/O" that begins
    // before the cut.
    text = "//OO";
    RemoveAll(text, "/O"); // a match formed by the removal is not searched again
    EXPECT_EQ(text, "/O");
}

TEST(SwitchTable, TrimStripsEveryWhiteSpaceKind) {
    std::string text = " \t\r\n\v\f x y \f\v\n\r\t ";
    Trim(text);
    EXPECT_EQ(text, "x y");
    // With nothing but white space there is no character to stop at, and the result must be empty.
    text = " \t ";
    Trim(text);
    EXPECT_EQ(text, "");
}

} // namespace
} // namespace nimbrel
