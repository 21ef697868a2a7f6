// --dry-run with "/A": the machine, the settings and the flash stay as they were, standard
// output says per controller what would be done, the report is marked, and the exit status
// tells whether every controller that would be worked on can be.
#include "RunTool.h"
#include "ToolInputs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

// Three controllers with persisted flash: slot 0 already holds the image's version, slot 1 an
// older one; slot 2 gets `slot2Faults` on its flash.
std::string Bench(std::string_view slot2Faults) {
    // Builds the bench as text rather than through a JSON library, so every separator and closing
    // brace below has to balance by hand.
    std::string s = R"({"journal":"events.log","devices":[)";
    for (int i = 0; i < 3; ++i) {
        s += i == 0 ? "" : ",";
        // The leading "0" is fixed and i + 3 follows it, giving 03:00.0, 04:00.0 and 05:00.0. The
        // two-digit form holds only while i + 3 stays below 10.
        s += R"({"location":"0)" + std::to_string(i + 3) +
             R"(:00.0","vendorId":"0xE1A5","deviceId":"0xC512","configVersion":"fromFlash",)"
             R"("flash":{"part":"W25X10CL","content":{"file":"slot)" +
             std::to_string(i) + R"(.bin","persist":true})";
        // The faults text goes in unquoted, so it has to be a complete JSON value such as
        // {"noAnswer":true}. An empty argument leaves the key out altogether.
        if (i == 2 && !slot2Faults.empty()) {
            s += R"(,"faults":)" + std::string(slot2Faults);
        }
        s += "}}";
    }
    return s + "]}";
}

// Hand-written settings (LF line ends): a save would rewrite them with CR LF.
constexpr std::string_view kSettings = "[fw_update_function]\nload_fw=fw.bin\n"
                                       "update_orvik_spi_flash_rom=1\nDEV 0=1\nDEV 1=1\nDEV 2=1\n";

// One test's folder with its flash files, image, settings and bench, plus the flash bytes as they
// were before any run. Tests run the tool in `dir` and then compare Flash() with flashBefore.
struct Machine {
    ToolDir dir;
    std::string bench;
    std::vector<std::string> flashBefore;

    explicit Machine(std::string_view slot2Faults, std::string_view settings = kSettings) {
        // Slot 0 gets the same version as fw.bin below, slots 1 and 2 an older one, so a single
        // run shows both the "already current" wording and the plain one.
        MakeImage(dir.Root() / "slot0.bin", "12 34 56 00 01 02", 5);
        MakeImage(dir.Root() / "slot1.bin", "12 34 56 00 01 01", 6);
        MakeImage(dir.Root() / "slot2.bin", "12 34 56 00 01 01", 7);
        MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 02", 9);
        dir.Write("orvikupd.ini", settings);
        bench = dir.WriteOutside("bench.json", Bench(slot2Faults)).string();
        // Has to come after the slot images are made and before the tool runs, or the later
        // comparison would not be against the starting state.
        flashBefore = Flash();
    }
    std::vector<std::string> Flash() const {
        std::vector<std::string> flash;
        for (int i = 0; i < 3; ++i) {
            flash.push_back(ToolDir::ReadFile(dir.Root() / ("slot" + std::to_string(i) + ".bin")));
        }
        return flash;
    }
    // The last stats line without its time: the bus accesses of the whole run.
    std::string LastBusCounts() const {
        // The search goes from the end, so with several stats lines in the journal the latest one
        // counts. With none the result is empty, which callers must rule out before comparing two
        // results.
        const std::string journal = ToolDir::ReadFile(dir.Root() / "events.log");
        const std::size_t stats = journal.rfind("stats ");
        if (stats == std::string::npos) {
            return "";
        }
        // If the last line has no newline, npos - stats is still at least the remaining length,
        // and substr stops at the end of the text.
        const std::string line = journal.substr(stats, journal.find('\n', stats) - stats);
        // Drops the last space and what follows: "stats 12 3 450" would become "stats 12 3". The
        // time differs between runs, the rest is comparable.
        return line.substr(0, line.rfind(' '));
    }
};

TEST(DryRunE2e, SaysWhatWouldBeDoneAndTouchesNothing) {
    Machine m("");
    const ToolResult r = RunTool(
        m.dir, {"--bench", m.bench, "--answer=yes", "--dry-run", "--report", "r.json", "/A"});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(m.Flash(), m.flashBefore);
    EXPECT_EQ(m.dir.Read("orvikupd.ini"), kSettings);
    // A matching version does not turn the update into a skip: the slot still counts as one that
    // would be updated, and the match is only noted at the end.
    EXPECT_NE(r.out.find("Dev 0: would update (W25X10CL, flash 123456_00_01_02, image "
                         "123456_00_01_02, already current)"),
              std::string::npos)
        << r.out;
    // The parenthesis right after the image version matters: it proves that "already current" is
    // not printed for the older slot.
    EXPECT_NE(r.out.find("Dev 1: would update (W25X10CL, flash 123456_00_01_01, image "
                         "123456_00_01_02)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("3 controller(s) would be worked on, 0 could not be"), std::string::npos)
        << r.out;
    // No result box, no restart question (even with --answer=yes), no journal restart.
    EXPECT_EQ(r.out.find("OrvikFWUpgrage"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("reboot"), std::string::npos) << r.out;
    EXPECT_EQ(ToolDir::ReadFile(m.dir.Root() / "events.log").find("restart-machine"),
              std::string::npos);

    const std::filesystem::path file = m.dir.Work() / "r.json";
    EXPECT_EQ(SchemaProblem(file), "");
    // With exceptions off, a malformed report parses to a discarded value, which is not an object,
    // so the next assertion ends the test before anything is indexed.
    const nlohmann::json report = nlohmann::json::parse(ToolDir::ReadFile(file), nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["dryRun"], true);
    ASSERT_EQ(report["slots"].size(), 3u);
    EXPECT_EQ(report["slots"][0]["alreadyCurrent"], true);
    EXPECT_EQ(report["slots"][1]["alreadyCurrent"], false);
    EXPECT_EQ(report["slots"][1]["flashVersion"], "123456_00_01_01");
    EXPECT_EQ(report["slots"][1]["dryRun"]["action"], "update");
    EXPECT_EQ(report["slots"][1]["dryRun"]["canRun"], true);
    // Code 0 with null attempts means that no operation ran; a real update that passes ends with
    // code 10, as the example benches expect.
    EXPECT_EQ(report["slots"][1]["status"]["code"], 0);
    EXPECT_TRUE(report["slots"][1]["attempts"].is_null());
}

// Each run gets a Machine of its own, so both start from equal flash contents and neither journal
// holds the other's lines. Equal counts then show that the dry run adds no bus access to what
// starting up already costs.
TEST(DryRunE2e, BusAccessesAreThoseOfAStartWithoutARun) {
    Machine plain("");
    const ToolResult started = RunTool(plain.dir, {"--headless", "--bench", plain.bench});
    ASSERT_EQ(started.exitStatus, 0) << started.err;
    Machine dry("");
    const ToolResult r = RunTool(dry.dir, {"--bench", dry.bench, "--dry-run", "/A"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    // Without this, two journals lacking a stats line would compare equal and the test would pass
    // without having measured anything.
    EXPECT_NE(plain.LastBusCounts(), "");
    EXPECT_EQ(dry.LastBusCounts(), plain.LastBusCounts());
}

// "/O" and "/P" write (a log file, the power setting): a dry run says so and runs neither.
TEST(DryRunE2e, DeviceLogAndPowerSwitchAreNotRun) {
    Machine m("");
    const ToolResult r =
        RunTool(m.dir, {"--headless", "--bench", m.bench, "--dry-run", "/O", "/P"});
    // Leaving out both switches is not a failure, so the status stays 0 and the notices go to
    // standard error.
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("nimbrelwin: --dry-run: \"/O\" is not run\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nimbrelwin: --dry-run: \"/P\" is not run\n"), std::string::npos) << r.err;
    EXPECT_FALSE(m.dir.Exists("VeskVersion.txt"));
    EXPECT_EQ(r.out.find("PASS"), std::string::npos) << r.out;
    EXPECT_EQ(m.Flash(), m.flashBefore);
}

// One dry run and what it should end with. Despite the suite's name some cases succeed: status 2
// goes with a controller that cannot be worked on, 0 with a skip or a possible operation.
struct RefusedCase {
    const char* name;
    // JSON for the third controller's faults, or "" for none; never null, since it is turned into
    // a string_view.
    const char* slot2Faults;
    std::string settings;
    std::vector<std::string> extra;
    int status;
    const char* line; // expected on standard output
};

class DryRunRefused : public ::testing::TestWithParam<RefusedCase> {};

// The flash and settings checks apply to every case, so a refusal must leave the machine as
// untouched as a success does.
TEST_P(DryRunRefused, ExitStatusAndLine) {
    const RefusedCase& c = GetParam();
    Machine m(c.slot2Faults, c.settings);
    std::vector<std::string> args{"--headless", "--bench", m.bench, "--dry-run"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolResult r = RunTool(m.dir, args);
    EXPECT_EQ(r.exitStatus, c.status) << r.out << r.err;
    // A substring search, so a case may give just the start of a line, as EraseOnly does by
    // stopping after the part name.
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(m.Flash(), m.flashBefore);
    EXPECT_EQ(m.dir.Read("orvikupd.ini"), c.settings);
}

// FlashNotAnswering selects all three slots, and one bad slot is enough for status 2.
// VersionSkipIsNoError has the same fault but no DEV 2 line, so the fault does not count: slot 0
// (00_01_02) is skipped by "/L" 123456_00_01_01, slot 1 matches, and the status is 0. Case names
// become part of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, DryRunRefused,
    ::testing::Values(
        RefusedCase{"FlashNotAnswering",
                    R"({"noAnswer":true})",
                    std::string(kSettings),
                    {"/A"},
                    2,
                    "Dev 2: cannot update: no flash part could be read on this controller"},
        RefusedCase{"MissingImage",
                    "",
                    "[fw_update_function]\nload_fw=gone.bin\nupdate_orvik_spi_flash_rom=1\n"
                    "DEV 0=1\n",
                    {"/A"},
                    2,
                    "Dev 0: cannot update: Can't open the file"},
        RefusedCase{"NoOperationChosen",
                    "",
                    "[fw_update_function]\nDEV 1=1\n",
                    {"/A"},
                    2,
                    "Dev 1: cannot run: no operation is chosen in the settings"},
        RefusedCase{"VersionSkipIsNoError",
                    R"({"noAnswer":true})",
                    "[fw_update_function]\nload_fw=fw.bin\nupdate_orvik_spi_flash_rom=1\n"
                    "DEV 0=1\nDEV 1=1\n",
                    {"/A", "/L", "123456_00_01_01"},
                    0,
                    "Dev 0: skipped, flash version does not match \"/L\" 123456000101"},
        RefusedCase{"EraseOnly",
                    "",
                    "[fw_update_function]\nerase_all_content_of_spi_flash_rom_only=1\n"
                    "DEV 1=1\n",
                    {"/A"},
                    0,
                    "Dev 1: would erase (W25X10CL"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel::test
