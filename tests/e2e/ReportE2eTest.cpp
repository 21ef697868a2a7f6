// The --report file of "/A", "/O" and "/P" runs on bench machines, checked against the
// published JSON Schema with Debian's python3-jsonschema (hence the system interpreter).
#include "RunTool.h"
#include "RunningTool.h"
#include "ToolInputs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel::test {
namespace {

// Two controllers, the second with the power-management identity; its flash gets `faults`.
std::string Bench(std::string_view faults) {
    // The text stops inside the second controller's flash object, so `faults` can be added as one
    // more member there. The closing `}}]}` then ends the flash, the device, the array and the
    // document. With `{"noAnswer":true}` the tail reads
    // `"part":"MX25L2006E","faults":{"noAnswer":true}}}]}`. A non-empty `faults` must therefore be
    // a complete JSON value.
    std::string s =
        R"({"devices":[)"
        R"({"location":"03:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)"
        R"("configVersion":"01 02 03 00 00 01 00 00","flash":{"part":"W25X10CL"}},)"
        R"({"location":"04:00.0","vendorId":"0xE1A5","deviceId":"0xC511",)"
        R"("subsystemVendorId":"0xD3C0","subsystemId":"0xB7E4","flash":{"part":"MX25L2006E")";
    if (!faults.empty()) {
        s.append(R"(,"faults":)").append(faults);
    }
    return s + "}}]}";
}

// Writes the three inputs of an "/A" run: the bench beside the work folder, the image and the
// settings inside it. Both controllers are selected, so the report should hold two slots. A second
// call on the same folder replaces the bench, which lets one test run twice with different faults.
void PrepareAutoRun(const ToolDir& dir, std::string_view faults) {
    dir.WriteOutside("bench.json", Bench(faults));
    MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 02", 5);
    dir.Write("orvikupd.ini", "[fw_update_function]\r\nload_fw=fw.bin\r\n"
                              "update_orvik_spi_flash_rom=1\r\nDEV 0=1\r\nDEV 1=1\r\n\r\n");
}

// Parses with exceptions turned off: text that is not JSON gives a discarded value, for which
// `is_object()` is false. Tests assert that before they index, so a broken report ends the test
// with a plain failure instead of an exception from a lookup.
nlohmann::json Load(const std::filesystem::path& file) {
    return nlohmann::json::parse(ToolDir::ReadFile(file), nullptr, false);
}

// The run without faults: both controllers are updated, and the report is first checked against
// the schema as a whole and then field by field.
TEST(ReportE2e, PassingAutoRunIsValidAndCarriesImageAndSlots) {
    ToolDir dir;
    PrepareAutoRun(dir, "");
    const std::filesystem::path bench = dir.Root() / "bench.json";
    // The report path is relative and ends up in the work folder, where the checks below read it.
    const ToolResult run =
        RunTool(dir, {"--headless", "--bench", bench.string(), "--report", "report.json", "/A"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    const std::filesystem::path file = dir.Work() / "report.json";
    EXPECT_EQ(SchemaProblem(file), "");
    // The temporary file must be gone once the report is in place.
    EXPECT_FALSE(std::filesystem::exists(dir.Work() / "report.json.tmp"));

    const nlohmann::json r = Load(file);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["program"]["version"], "1.2.4.4");
    EXPECT_EQ(r["run"], "auto");
    EXPECT_EQ(r["machine"]["benchFile"], bench.string());
    EXPECT_EQ(r["image"]["path"], "fw.bin");
    EXPECT_EQ(r["image"]["size"], 65536);
    // The image was made with "12 34 56 00 01 02": the first three bytes are joined, the others
    // set off by underscores. `bytes` keeps them apart as hex strings, so index 1 is the second
    // byte, 0x34.
    EXPECT_EQ(r["image"]["version"]["text"], "123456_00_01_02");
    EXPECT_EQ(r["image"]["version"]["bytes"][1], "0x34");
    EXPECT_EQ(r["image"]["fileCheck"]["passed"], true);
    // Has to be an ASSERT: indexing a const JSON array past its end is undefined behaviour, so the
    // test must stop here if a slot is absent.
    ASSERT_EQ(r["slots"].size(), 2u);
    const auto& first = r["slots"][0];
    EXPECT_EQ(first["location"], "03:00.0");
    // Comes from the bench's configVersion, "01 02 03 00 00 01 00 00", and is written with dashes,
    // unlike the image's version text. The last two bytes do not appear in it.
    EXPECT_EQ(first["reportedVersion"], "010203-0000-01");
    EXPECT_EQ(first["flashPart"], "W25X10CL");
    EXPECT_EQ(first["operation"], "update");
    EXPECT_EQ(first["status"]["code"], 10);
    EXPECT_EQ(first["status"]["class"], "pass");
    EXPECT_GT(first["time"]["modelledMs"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(r["summary"]["passed"], 2);
    EXPECT_EQ(r["summary"]["failed"], 0);
    // The list's text and the number scripts compare.
    EXPECT_EQ(first["capacity"], " 128 kb");
    // 128 * 1024 for the W25X10CL. The second controller has the MX25L2006E, twice the size, so
    // 256 * 1024 = 262144 shows that the value follows the slot's own part.
    EXPECT_EQ(first["capacityBytes"], 131072);
    EXPECT_EQ(r["slots"][1]["capacityBytes"], 262144);
    EXPECT_EQ(first["attempts"], 1);
    // The bench's flash starts erased: no version to compare.
    EXPECT_TRUE(first["alreadyCurrent"].is_null());
    EXPECT_EQ(r["dryRun"], false);
}

// Two runs share one folder. The first has a fault that a retry overcomes, the second a flash that
// does not answer, so the second slot goes from 2 attempts to 0.
TEST(ReportE2e, AttemptsCountTheRetriesAndNothingForASlotThatNeverErased) {
    ToolDir dir;
    // The second controller's first program commands are lost: its update takes two attempts.
    PrepareAutoRun(dir, R"({"failFirstPrograms":1})");
    const ToolResult run =
        RunTool(dir, {"--headless", "--bench", (dir.Root() / "bench.json").string(), "--report",
                      "report.json", "/A"});
    // A slot that passes on its second attempt leaves the exit status at 0; the retry shows in
    // `attempts` alone.
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    const nlohmann::json r = Load(dir.Work() / "report.json");
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["slots"][0]["attempts"], 1);
    EXPECT_EQ(r["slots"][1]["attempts"], 2);

    // Replaces the bench of the first run. The report path stays the same, so a report left over
    // from that run would show 2 attempts below and fail the check.
    PrepareAutoRun(dir, R"({"noAnswer":true})");
    RunTool(dir, {"--headless", "--bench", (dir.Root() / "bench.json").string(), "--report",
                  "report.json", "/A"});
    const nlohmann::json failed = Load(dir.Work() / "report.json");
    ASSERT_TRUE(failed.is_object());
    EXPECT_EQ(SchemaProblem(dir.Work() / "report.json"), "");
    // Not detected: no part, so no capacity, and no attempt was begun.
    EXPECT_TRUE(failed["slots"][1]["capacityBytes"].is_null());
    EXPECT_EQ(failed["slots"][1]["attempts"], 0);
    EXPECT_TRUE(failed["slots"][1]["alreadyCurrent"].is_null());
}

// The link points to a file outside the work folder. Opening the report path for writing would
// follow the link and overwrite that file, whereas putting a finished file in its place replaces
// the link itself.
TEST(ReportE2e, ALinkPlantedAtTheReportIsReplacedNotWrittenThrough) {
    ToolDir dir;
    PrepareAutoRun(dir, "");
    const std::filesystem::path victim = dir.WriteOutside("victim.txt", "keep me");
    std::filesystem::create_symlink(victim, dir.Work() / "report.json");
    const ToolResult run =
        RunTool(dir, {"--headless", "--bench", (dir.Root() / "bench.json").string(), "--report",
                      "report.json", "/A"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(ToolDir::ReadFile(victim), "keep me");
    // `is_symlink` looks at the path itself, not at its target. Together with the unchanged victim
    // and the schema check, this shows that a real report now stands where the link was.
    EXPECT_FALSE(std::filesystem::is_symlink(dir.Work() / "report.json"));
    EXPECT_EQ(SchemaProblem(dir.Work() / "report.json"), "");
}

TEST(ReportE2e, FailingAutoRunIsValidAndNamesTheFailedSlot) {
    ToolDir dir;
    PrepareAutoRun(dir, R"({"noAnswer":true})");
    // An older report is replaced, not appended to.
    dir.Write("report.json", "old");
    // Uses the `--report=` form with the value in the same argument; the other tests pass the path
    // as a separate argument.
    const ToolResult run =
        RunTool(dir, {"--headless", "--bench", (dir.Root() / "bench.json").string(),
                      "--report=report.json", "/A"});
    // One failed slot is enough for status 2, although the first slot passed.
    EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
    const std::filesystem::path file = dir.Work() / "report.json";
    EXPECT_EQ(SchemaProblem(file), "");
    const nlohmann::json r = Load(file);
    ASSERT_TRUE(r.is_object());
    ASSERT_EQ(r["slots"].size(), 2u);
    EXPECT_EQ(r["slots"][0]["status"]["class"], "pass");
    EXPECT_EQ(r["slots"][1]["status"]["code"], 3);
    EXPECT_EQ(r["slots"][1]["status"]["text"], "Can't detect SPI flash ROM.");
    EXPECT_EQ(r["slots"][1]["status"]["class"], "fail");
    EXPECT_EQ(r["summary"]["failed"], 1);
}

// The summary counts each selected slot once, by its Status class; the run's counters, which
// count a failed file check twice and "No operations." as failed, keep their own names.
struct SummaryCase {
    // Becomes the test's name through the generator below, so it may hold only letters, digits and
    // underscores and must be unique in the suite.
    const char* name;
    // Goes straight after the section header and before the DEV lines, so a non-empty value must
    // end with a line break. Empty means that controllers are selected but nothing is to be done
    // with them.
    const char* operations; // settings lines
    // The first two are the run's counters. The last three count slots and add up to the 16
    // selected: 0 + 16 + 0 in one case, 0 + 0 + 16 in the other.
    int passCount, failCount, passed, failed, notRun;
};

class ReportSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(ReportSummary, CountsSlotsOnceAndKeepsTheCounters) {
    const SummaryCase& c = GetParam();
    ToolDir dir;
    std::string devices;
    std::string settings = std::string("[fw_update_function]\r\n") + c.operations;
    for (int i = 0; i < 16; ++i) {
        char location[16];
        // Gives 10:00.0 to 1f:00.0, so the 16 locations are distinct; seven characters and the
        // terminator fit the buffer.
        std::snprintf(location, sizeof location, "%02x:00.0", 0x10 + i);
        devices += std::string(i == 0 ? "" : ",") + R"({"location":")" + location +
                   R"(","vendorId":"0xE1A5","deviceId":"0xC512","flash":{"part":"W25X10CL"}})";
        settings += "DEV " + std::to_string(i) + "=1\r\n";
    }
    const std::string bench = dir.WriteOutside("bench.json", R"({"devices":[)" + devices + "]}");
    dir.Write("orvikupd.ini", settings);
    const ToolResult run =
        RunTool(dir, {"--headless", "--bench", bench, "--report", "r.json", "/A"});
    // Both cases end with 2, even the one whose `failed` is 0 and whose slots are all `notRun`.
    // The exit status thus cannot be worked out from `failed` alone.
    EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
    EXPECT_EQ(SchemaProblem(dir.Work() / "r.json"), "");
    const nlohmann::json r = Load(dir.Work() / "r.json");
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["summary"]["passCount"], c.passCount);
    EXPECT_EQ(r["summary"]["failCount"], c.failCount);
    EXPECT_EQ(r["summary"]["passed"], c.passed);
    EXPECT_EQ(r["summary"]["failed"], c.failed);
    EXPECT_EQ(r["summary"]["notRun"], c.notRun);
}

// With a missing image the 16 slots count twice in `failCount`, 16 * 2 = 32, but once in `failed`.
// With no operation chosen, `failCount` is 16 while `failed` stays 0 and the slots go to `notRun`.
INSTANTIATE_TEST_SUITE_P(
    Runs, ReportSummary,
    ::testing::Values(SummaryCase{"FileCheckFailed",
                                  "load_fw=missing.bin\r\nupdate_orvik_spi_flash_rom=1\r\n", 0, 32,
                                  0, 16, 0},
                      SummaryCase{"NoOperationChosen", "", 0, 16, 0, 0, 16}),
    [](const ::testing::TestParamInfo<SummaryCase>& info) { return std::string(info.param.name); });

TEST(ReportE2e, ADiskWithNoRoomForTheReportStopsTheRunBeforeAnything) {
    ToolDir dir;
    const std::string old = "old flash";
    std::string devices;
    for (int i = 0; i < 2; ++i) {
        // The location has a literal leading 0 and one digit, giving 03:00.0 and 04:00.0.
        // `persist` ties the flash to its file, so an erase or a write would show in the
        // comparison after the run.
        devices += std::string(i == 0 ? "" : ",") + R"({"location":"0)" + std::to_string(3 + i) +
                   R"(:00.0","vendorId":"0xE1A5","deviceId":"0xC512","flash":{"part":"W25X10CL",)" +
                   R"("content":{"file":"slot)" + std::to_string(i) + R"(.bin","persist":true}}})";
        dir.WriteOutside("slot" + std::to_string(i) + ".bin", old);
    }
    const std::string bench = dir.WriteOutside("bench.json", R"({"devices":[)" + devices + "]}");
    MakeImage(dir.Work() / "fw.bin");
    dir.Write("orvikupd.ini", "[fw_update_function]\r\nload_fw=fw.bin\r\n"
                              "update_orvik_spi_flash_rom=1\r\nDEV 0=1\r\nDEV 1=1\r\n");
    // Room for a settings file, not for a report: an empty file would still fit.
    const ToolResult run = RunToolWithFileLimit(
        dir, {"--headless", "--bench", bench, "--report", "r.json", "/A"}, 1000);
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_NE(run.err.find("The report file cannot be written"), std::string::npos) << run.err;
    // An absence check also passes when the searched text is misspelt, so this string has to stay
    // exactly as the tool prints it.
    EXPECT_EQ(run.out.find("OrvikFWUpgrage"), std::string::npos) << run.out;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ToolDir::ReadFile(dir.Root() / ("slot" + std::to_string(i) + ".bin")), old) << i;
    }
    EXPECT_FALSE(dir.Exists("r.json"));
    // Looks for the report's name anywhere in a file name, so a leftover such as "r.json.tmp"
    // fails the test as well as the report itself.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Work())) {
        EXPECT_EQ(entry.path().filename().string().find("r.json"), std::string::npos)
            << entry.path();
    }
}

// The other tests take an empty `SchemaProblem` as proof of a valid report. This one shows that
// the check does fail when a report is wrong, and that fields added later are typed but not
// required.
TEST(ReportE2e, TheSchemaRejectsAWrongReport) {
    ToolDir dir;
    PrepareAutoRun(dir, "");
    RunTool(dir, {"--headless", "--bench", (dir.Root() / "bench.json").string(), "--report",
                  "report.json", "/A"});
    nlohmann::json r = Load(dir.Work() / "report.json");
    ASSERT_TRUE(r.is_object());
    r["slots"][0]["status"]["class"] = "maybe";
    dir.Write("wrong.json", r.dump());
    EXPECT_NE(SchemaProblem(dir.Work() / "wrong.json"), "");

    // The machine-readable fields keep their types; dry-run verdicts only in dry-run reports.
    const nlohmann::json good = Load(dir.Work() / "report.json");
    // Every case starts from a fresh copy of the good report and makes one change, so a rejection
    // can be traced to that change. The name is printed when the schema accepts the wrong report.
    const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> wrongs = {
        {"capacityBytes as text",
         [](nlohmann::json& j) { j["slots"][0]["capacityBytes"] = "128K"; }},
        {"attempts below 0", [](nlohmann::json& j) { j["slots"][0]["attempts"] = -1; }},
        {"alreadyCurrent as text",
         [](nlohmann::json& j) { j["slots"][0]["alreadyCurrent"] = "no"; }},
        {"dryRun as text", [](nlohmann::json& j) { j["dryRun"] = "false"; }},
        {"verdict outside a dry run",
         [](nlohmann::json& j) {
             // A list of pairs that each begin with a string becomes a JSON object. The verdict
             // itself is complete; what makes the report wrong is that its top-level `dryRun` is
             // still false.
             j["slots"][0]["dryRun"] = {
                 {"action", "update"}, {"wouldRun", true}, {"canRun", true}, {"reason", ""}};
         }},
        {"dry run without verdicts", [](nlohmann::json& j) { j["dryRun"] = true; }},
    };
    for (const auto& [name, change] : wrongs) {
        nlohmann::json changed = good;
        change(changed);
        dir.Write("wrong.json", changed.dump());
        EXPECT_NE(SchemaProblem(dir.Work() / "wrong.json"), "") << name;
    }
    // Reports written before these fields existed stay valid.
    nlohmann::json older = good;
    older.erase("dryRun");
    // The slots are taken by reference because the fields must disappear from `older` itself, not
    // from a copy.
    for (auto& slot : older["slots"]) {
        slot.erase("capacityBytes");
        slot.erase("attempts");
        slot.erase("alreadyCurrent");
    }
    dir.Write("older.json", older.dump());
    EXPECT_EQ(SchemaProblem(dir.Work() / "older.json"), "");
}

TEST(ReportE2e, DeviceLogAndPowerSwitchRunsAreValid) {
    ToolDir dir;
    PrepareAutoRun(dir, "");
    const std::string bench = (dir.Root() / "bench.json").string();
    const ToolResult log =
        RunTool(dir, {"--headless", "--bench", bench, "--report", "o.json", "/O"});
    EXPECT_EQ(log.exitStatus, 18);
    EXPECT_EQ(SchemaProblem(dir.Work() / "o.json"), "");
    EXPECT_EQ(Load(dir.Work() / "o.json")["run"], "deviceLog");

    const ToolResult power =
        RunTool(dir, {"--headless", "--bench", bench, "--report", "p.json", "/P"});
    // The power run ends with 255 even though its result is PASS, so a non-zero status is not a
    // failure here.
    EXPECT_EQ(power.exitStatus, 255) << power.out << power.err;
    EXPECT_EQ(SchemaProblem(dir.Work() / "p.json"), "");
    const nlohmann::json p = Load(dir.Work() / "p.json");
    EXPECT_EQ(p["power"]["result"], "PASS");
    ASSERT_EQ(p["power"]["devices"].size(), 1u); // only the second carries the identity
    // The subsystem ID comes first and the subsystem vendor ID second: 0xB7E4 and 0xD3C0 from the
    // bench give B7E4D3C0.
    EXPECT_NE(p["power"]["devices"][0].get<std::string>().find("SUBSYS_B7E4D3C0"),
              std::string::npos);
}

// The report is checked before anything is done: no flash written, no settings saved, no log.
TEST(ReportE2e, AnUnwritableReportEndsWithStatusTwoBeforeAnythingIsDone) {
    // A new folder for each switch keeps one run's journal, log or settings from affecting the
    // checks of the next.
    for (const char* sw : {"/A", "/O", "/P"}) {
        ToolDir dir;
        PrepareAutoRun(dir, "");
        // The controller's flash persists, so a write would show.
        const std::string flash = MakeImage(dir.Root() / "slot0.bin", "01 02 03 00 00 01", 3);
        // Replaces the bench from `PrepareAutoRun`. The single controller carries the
        // power-management identity, so "/P" would have a device to switch if the run got that
        // far.
        dir.WriteOutside("bench.json",
                         R"({"journal":"events.log","devices":[{"location":"03:00.0",)"
                         R"("vendorId":"0xE1A5","deviceId":"0xC511","subsystemVendorId":"0xD3C0",)"
                         R"("subsystemId":"0xB7E4","flash":{"part":"W25X10CL",)"
                         R"("content":{"file":"slot0.bin","persist":true}}}]})");
        const std::string settings = dir.Read("orvikupd.ini");
        // The report's folder does not exist, which makes the path unwritable without relying on
        // file permissions, and those do not hold back root.
        const ToolResult run =
            RunTool(dir, {"--headless", "--bench", (dir.Root() / "bench.json").string(), "--report",
                          "missing-dir/report.json", sw});
        EXPECT_EQ(run.exitStatus, 2) << sw;
        EXPECT_NE(run.err.find("report file cannot be written: missing-dir/report.json"),
                  std::string::npos)
            << sw << run.err;
        EXPECT_EQ(run.out.find("OrvikFWUpgrage"), std::string::npos) << sw << run.out;
        EXPECT_EQ(run.out.find("PASS"), std::string::npos) << sw << run.out;
        EXPECT_EQ(dir.Read("orvikupd.ini"), settings) << sw;
        EXPECT_FALSE(dir.Exists("VeskVersion.txt")) << sw;
        // Compared inside EXPECT_TRUE, so a mismatch does not print the binary image into the test
        // output.
        EXPECT_TRUE(ToolDir::ReadFile(dir.Root() / "slot0.bin") == flash) << sw;
        // The access library was never loaded: nothing was scanned or switched.
        const std::string journal = ToolDir::ReadFile(dir.Root() / "events.log");
        EXPECT_EQ(journal.find("stats"), std::string::npos) << sw << journal;
        EXPECT_EQ(journal.find("registry"), std::string::npos) << sw << journal;
    }
}

TEST(ReportE2e, AReportPathThatIsADirectoryIsRefusedBeforehand) {
    ToolDir dir;
    PrepareAutoRun(dir, "");
    // Made in the work folder, where the relative path "out" leads.
    std::filesystem::create_directories(dir.Work() / "out");
    const ToolResult run =
        RunTool(dir, {"--headless", "--bench", (dir.Root() / "bench.json").string(), "--report",
                      "out", "/A"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find("is a directory"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("OrvikFWUpgrage"), std::string::npos) << run.out;
}

TEST(ReportE2e, TemporaryFilesAKilledRunLeftBesideTheReportAreRemoved) {
    ToolDir dir;
    PrepareAutoRun(dir, "");
    // Age decides what is removed: the two files dated two minutes back must go, while the one
    // dated ahead of the clock must stay, though its name has the same form as one of them.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
    for (const std::string name : {"report.json.tmp", "report.json.tmp.0000beef"}) {
        dir.Write(name, "{\"half\":");
        // Must follow the write, which sets the file's time to now.
        std::filesystem::last_write_time(dir.Work() / name, old);
    }
    dir.Write("report.json.tmp.0000cafe", "written a moment ago");
    // Set, not left to the clock: fresh however long the test takes to reach the run's end.
    std::filesystem::last_write_time(dir.Work() / "report.json.tmp.0000cafe",
                                     std::filesystem::file_time_type::clock::now() +
                                         std::chrono::minutes(5));
    const ToolResult run =
        RunTool(dir, {"--headless", "--bench", (dir.Root() / "bench.json").string(), "--report",
                      "report.json", "/A"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(SchemaProblem(dir.Work() / "report.json"), "");
    EXPECT_FALSE(dir.Exists("report.json.tmp"));
    EXPECT_FALSE(dir.Exists("report.json.tmp.0000beef"));
    // Shows that the clean-up does not simply delete whatever matches the report's temporary name.
    EXPECT_TRUE(dir.Exists("report.json.tmp.0000cafe"));
}

} // namespace
} // namespace nimbrel::test
