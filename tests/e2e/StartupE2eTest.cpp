// nimbrelwin run headless on bench machines, the way a production script runs it.
#include "RunTool.h"
#include "support/UnusedXDisplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace nimbrel::test {
namespace {

// Two controllers and a foreign device; the first reports AB CD EF 01 02 03.
constexpr std::string_view kTwoControllers = R"({
  "devices": [
    { "location": "00:1f.2", "vendorId": "0x8086", "deviceId": "0xA102" },
    { "location": "0a:00.0", "vendorId": "0xE1A5", "deviceId": "0xC512",
      "configVersion": "AB CD EF 01 02 03 00 00", "flash": { "part": "W25X10CL" } },
    { "location": "1a:00.0", "vendorId": "0xE1A5", "deviceId": "0xC512",
      "configVersion": "12 34 56 78 9A BC 00 00" }
  ]
})";

// The text goes beside the working directory, not into it, so checks on the tool's own output
// files never meet it. A second call for the same folder overwrites bench.json, which lets one
// test run several benches in turn.
std::string BenchArg(const ToolDir& dir, std::string_view json = kTwoControllers) {
    return dir.WriteOutside("bench.json", json).string();
}

TEST(DeviceLogE2e, WritesTheExactLogAndEndsWith18) {
    for (const char* sw : {"/O", "/o"}) {
        // A fresh folder for each spelling, so the log written for "/O" cannot satisfy the check
        // on "/o".
        ToolDir dir;
        // The old log must be replaced: had the tool appended, the stale lines would stay in front
        // and the exact comparison below would fail.
        dir.Write("VeskVersion.txt", "9:stale\r\n9:stale\r\n9:stale\r\n");
        const ToolResult r = RunTool(dir, {"--headless", "--bench", BenchArg(dir), sw});
        EXPECT_EQ(r.exitStatus, 18) << sw << r.err;
        // The log carries the first six version bytes without spaces, so "AB CD EF 01 02 03 00 00"
        // becomes ABCDEF010203, and function 0 is written with two digits. The foreign device at
        // 00:1f.2 comes first in the bench but takes no number, so the controllers are 0 and 1.
        EXPECT_EQ(dir.Read("VeskVersion.txt"), "0:ABCDEF010203[0a:00.00]\r\n"
                                               "1:123456789ABC[1a:00.00]\r\n")
            << sw;
        EXPECT_FALSE(dir.Exists("orvikupd.ini")) << sw;
    }
}

TEST(DeviceLogE2e, NoControllerGivesAnEmptyLog) {
    ToolDir dir;
    const ToolResult r =
        RunTool(dir, {"--headless", "--bench", BenchArg(dir, R"({"devices":[]})"), "/O"});
    EXPECT_EQ(r.exitStatus, 18) << r.err;
    // Read() gives an empty string for a file that is not there as well, so existence has to be
    // settled before the empty content means anything.
    ASSERT_TRUE(dir.Exists("VeskVersion.txt"));
    EXPECT_EQ(dir.Read("VeskVersion.txt"), "");
}

TEST(HeadlessE2e, PlainRunPrintsTheListAndClosesWithoutSaving) {
    ToolDir dir;
    const ToolResult r = RunTool(dir, {"--headless", "--bench", BenchArg(dir)});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("H# | Bus | Dev | Fun | FW ver."), std::string::npos) << r.out;
    // The list groups the same six bytes as 6-4-2 digits, unlike the log, which runs them
    // together.
    EXPECT_NE(r.out.find("ABCDEF-0102-03"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("123456-789A-BC"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("[nimbreltool] Please wait until the tool finishes the scanning"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(dir.Exists("orvikupd.ini"));
}

TEST(HeadlessE2e, UsageEndsWithStatusOne) {
    ToolDir dir;
    const ToolResult r = RunTool(dir, {"--headless", "--bench", BenchArg(dir), "x/?y"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.out.starts_with("[nimbrelwin] Usage: Orvik NimbrelWin.exe [/? | /O | /DBG] \n"))
        << r.out;
    // Before the scan notice: only the warning that a longer word held the switch.
    EXPECT_EQ(r.err, "nimbrelwin: warning: the argument \"x/?y\" holds the switch \"/?\", "
                     "which is acted on\n");
    // The switch as a word of its own gives no warning. The exact empty comparison also rules out
    // the scan notice, which a plain run writes to standard error.
    const ToolResult plain = RunTool(dir, {"--headless", "--bench", BenchArg(dir), "/?"});
    EXPECT_EQ(plain.exitStatus, 1);
    EXPECT_EQ(plain.err, "");
}

TEST(HeadlessE2e, ShortHelpAndVersionNeverScan) {
    ToolDir dir;
    const ToolResult help = RunTool(dir, {"--bench", BenchArg(dir), "-h"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: nimbrelwin ")) << help.out;
    // A scan would have put its notice here, so empty standard error stands for "no scan".
    EXPECT_EQ(help.err, "");
    const ToolResult version = RunTool(dir, {"-V"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out, "nimbrelwin 1.2.4.4\n");
    // A dash word that is not ours warns once and is otherwise left to the switches.
    const ToolResult foreign = RunTool(dir, {"--headless", "--bench", BenchArg(dir), "-x"});
    EXPECT_EQ(foreign.exitStatus, 0);
    EXPECT_TRUE(foreign.err.starts_with("nimbrelwin: warning: \"-x\" is not an option"))
        << foreign.err;
    // The three runs share one folder, so this one check covers them all.
    EXPECT_FALSE(dir.Exists("orvikupd.ini"));
}

TEST(HeadlessE2e, VersionSwitchWithoutVersionEndsWith18AfterTheScan) {
    ToolDir dir;
    const ToolResult r = RunTool(dir, {"--headless", "--bench", BenchArg(dir), "/L"});
    EXPECT_EQ(r.exitStatus, 18);
    // The complaint has to open the output and the list has to follow it: the missing version does
    // not cut the scan short.
    EXPECT_TRUE(r.out.starts_with("[nimbrelwin] Please Input FW Version!!\n")) << r.out;
    EXPECT_NE(r.out.find("ABCDEF-0102-03"), std::string::npos) << r.out;
}

TEST(HeadlessE2e, BoxCaptionIsTheProgramFileNameWithoutExtension) {
    ToolDir dir;
    // The new name sits in Root(), so the working directory stays as other runs have it.
    // "OrvikLine.exe" must lose its extension and appear as "[OrvikLine]".
    const std::filesystem::path renamed = dir.Root() / "OrvikLine.exe";
    std::error_code ec;
    // A hard link spares copying the binary, but it cannot cross file systems, hence the copy as a
    // fallback. A symbolic link would not do as well, since resolving it leads back to the old
    // name.
    std::filesystem::create_hard_link(ToolPath(), renamed, ec);
    if (ec) {
        ASSERT_TRUE(std::filesystem::copy_file(ToolPath(), renamed, ec)) << ec.message();
    }
    const ToolResult r =
        RunProgram(renamed.string(), dir, {"--headless", "--bench", BenchArg(dir), "/L"});
    EXPECT_EQ(r.exitStatus, 18);
    EXPECT_TRUE(r.out.starts_with("[OrvikLine] Please Input FW Version!!\n")) << r.out;
}

TEST(HeadlessE2e, UnattendedPowerManagementPrintsOnlyItsResult) {
    ToolDir dir;
    const ToolResult r = RunTool(dir, {"--headless", "--bench", BenchArg(dir), "/P"});
    // The whole output is compared: no device list, no caption and no line end after the word.
    EXPECT_EQ(r.out, "PASS"); // no device matches the power-management identities
    EXPECT_EQ(r.exitStatus, 255);
}

TEST(HeadlessE2e, BadBenchFileIsReportedWithStatusTwo) {
    ToolDir dir;
    const ToolResult missing =
        RunTool(dir, {"--headless", "--bench", (dir.Root() / "nope.json").string()});
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_NE(missing.err.find("nope.json"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.out, "");
    // A misspelt key must be refused by name. If it were skipped, the bench would pass for one
    // without devices, which is a valid bench and runs to a normal end.
    const ToolResult typo =
        RunTool(dir, {"--headless", "--bench", BenchArg(dir, R"({"devicez":[]})")});
    EXPECT_EQ(typo.exitStatus, 2);
    EXPECT_NE(typo.err.find("devicez"), std::string::npos) << typo.err;
}

TEST(HeadlessE2e, OwnOptionsHelpAndErrors) {
    ToolDir dir;
    const ToolResult help = RunTool(dir, {"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("--bench FILE"), std::string::npos);
    const ToolResult version = RunTool(dir, {"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out, "nimbrelwin 1.2.4.4\n");
    EXPECT_EQ(version.err, "");
    // A known option with a value it does not take ends with 2, the same status as a bad bench
    // file.
    const ToolResult wrong = RunTool(dir, {"--answer=perhaps"});
    EXPECT_EQ(wrong.exitStatus, 2);
    EXPECT_NE(wrong.err.find("--answer"), std::string::npos) << wrong.err;
}

TEST(HeadlessE2e, DisplayThatDoesNotAnswerRunsHeadlessWithTheNotice) {
    ToolDir dir;
    const std::string benchFile = BenchArg(dir);
    const std::string unused = UnusedXDisplay();
    ASSERT_FALSE(unused.empty());
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
    };
    // RunProgram clears the display variables first and sets these afterwards, so each case has
    // just the display named here. The Wayland case therefore has no X display to fall back on.
    const Case cases[] = {
        {{{"DISPLAY", unused}}},
        {{{"DISPLAY", unused}, {"QT_QPA_PLATFORM", "xcb"}}},
        {{{"WAYLAND_DISPLAY", (dir.Root() / "no-such-socket").string()}}},
    };
    for (const Case& c : cases) {
        // No "--headless" here: the tool has to find out for itself that the display is dead.
        const ToolResult r = RunTool(dir, {"--bench", benchFile}, c.env);
        EXPECT_EQ(r.exitStatus, 0) << c.env.front().second << r.err;
        EXPECT_NE(r.err.find("nimbrelwin: no display, running headless"), std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("ABCDEF-0102-03"), std::string::npos) << r.out;
    }
}

} // namespace
} // namespace nimbrel::test
