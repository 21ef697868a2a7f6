// "/A" with --jobs 1 and --jobs 16 on the same benches leaves the same machine behind: flash
// files, printed list, exit status, settings and journal (its lines in any order, the stats
// line without its time). And --progress reports each controller's phases on standard error.
#include "RunTool.h"
#include "ToolInputs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

constexpr int kControllers = 4;

struct JobsCase {
    const char* name;
    const char* settings;    // operation lines of orvikupd.ini
    const char* slot2Extra;  // device fields of the third controller
    const char* slot3Faults; // flash faults of the fourth controller
    std::vector<std::string> switches;
};

std::string BenchText(const JobsCase& c) {
    std::string s = R"({"journal":"events.log","devices":[)";
    for (int i = 0; i < kControllers; ++i) {
        s += i == 0 ? "" : ",";
        s += R"({"location":"0)" + std::to_string(i + 3) +
             R"(:00.0","vendorId":"0xE1A5","deviceId":"0xC512","configVersion":"fromFlash",)";
        if (i == 2 && *c.slot2Extra != '\0') {
            s += std::string(c.slot2Extra) + ",";
        }
        s += R"("flash":{"part":"W25X10CL","content":{"file":"slot)" + std::to_string(i) +
             R"(.bin","persist":true})";
        if (i == 3 && *c.slot3Faults != '\0') {
            s += R"(,"faults":)" + std::string(c.slot3Faults);
        }
        s += "}}";
    }
    return s + "]}";
}

// The case's operation lines, the image fw.bin unless the case names a file, all four selected.
std::string SettingsText(const JobsCase& c) {
    const std::string operations = c.settings;
    std::string s = "[fw_update_function]\r\n";
    if (operations.find("load_fw=") == std::string::npos) {
        s += "load_fw=fw.bin\r\n";
    }
    return s + operations + "DEV 0=1\r\nDEV 1=1\r\nDEV 2=1\r\nDEV 3=1\r\n\r\n";
}

struct RunOutcome {
    ToolResult result;
    std::vector<std::string> flash;
    std::string settings;
    std::vector<std::string> journal; // sorted; the stats line without its time
    std::uint64_t statsMs = 0;        // the run's modelled time, from the last stats line
};

// The journal's lines in order of text; the stats line's last field (the run's modelled time)
// is left out, since controllers worked on side by side take less of it.
std::vector<std::string> JournalLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("stats ")) {
            line = line.substr(0, line.rfind(' '));
        }
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

RunOutcome RunCase(const JobsCase& c, const char* jobs) {
    ToolDir dir;
    for (int i = 0; i < kControllers; ++i) {
        MakeImage(dir.Root() / ("slot" + std::to_string(i) + ".bin"),
                  "12 34 56 00 01 0" + std::to_string(i + 1), 5 + i);
    }
    MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 09", 9);
    dir.Write("orvikupd.ini", SettingsText(c));
    const std::string bench = dir.WriteOutside("bench.json", BenchText(c)).string();
    std::vector<std::string> args{"--headless", "--bench", bench, "--answer=yes",
                                  "--jobs",     jobs,      "/A"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    RunOutcome o;
    o.result = RunTool(dir, args);
    // Each run has a folder of its own: its path is left out of what is compared.
    o.result.out = dir.WithoutPath(o.result.out);
    o.result.err = dir.WithoutPath(o.result.err);
    for (int i = 0; i < kControllers; ++i) {
        o.flash.push_back(ToolDir::ReadFile(dir.Root() / ("slot" + std::to_string(i) + ".bin")));
    }
    o.settings = dir.WithoutPath(dir.Read("orvikupd.ini"));
    const std::string journal = dir.WithoutPath(ToolDir::ReadFile(dir.Root() / "events.log"));
    o.journal = JournalLines(journal);
    const std::size_t stats = journal.rfind("stats ");
    if (stats != std::string::npos) {
        const std::size_t end = journal.find('\n', stats);
        const std::string line = journal.substr(stats, end - stats);
        o.statsMs = std::stoull(line.substr(line.rfind(' ') + 1));
    }
    return o;
}

class JobsE2e : public ::testing::TestWithParam<JobsCase> {};

TEST_P(JobsE2e, SixteenJobsLeaveWhatOneJobLeaves) {
    const JobsCase& c = GetParam();
    const RunOutcome one = RunCase(c, "1");
    const RunOutcome many = RunCase(c, "16");
    EXPECT_EQ(one.result.exitStatus, many.result.exitStatus);
    EXPECT_EQ(one.result.out, many.result.out);
    for (int i = 0; i < kControllers; ++i) {
        EXPECT_TRUE(one.flash[i] == many.flash[i]) << "slot " << i;
    }
    EXPECT_EQ(one.settings, many.settings);
    EXPECT_EQ(one.journal, many.journal);
    EXPECT_FALSE(one.journal.empty());
    // The run did something worth comparing.
    EXPECT_NE(one.result.out.find("OrvikFWUpgrage"), std::string::npos) << one.result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Benches, JobsE2e,
    ::testing::Values(
        JobsCase{"AllPass", "update_orvik_spi_flash_rom=1\r\n", "", "", {}},
        JobsCase{"Faults",
                 "update_orvik_spi_flash_rom=1\r\n",
                 R"("grant":"never")",
                 R"({"stuckBits":{"address":"0x200","mask":"0xFF"}})",
                 {}},
        JobsCase{"FileCheckFails",
                 "load_fw=missing.bin\r\nupdate_orvik_spi_flash_rom=1\r\n",
                 "",
                 "",
                 {}},
        JobsCase{"KeptTables",
                 "update_orvik_spi_flash_rom=1\r\ndon't_update_customer_configuration_table=1\r\n"
                 "don't_update_firmware_record_table=1\r\n",
                 "",
                 "",
                 {}},
        JobsCase{"EraseOnly", "erase_all_content_of_spi_flash_rom_only=1\r\n", "", "", {}},
        JobsCase{"RegisterTableOnly",
                 "update_orvik_spi_flash_rom_register_table_only=1\r\n",
                 "",
                 "",
                 {}},
        JobsCase{"VersionRestricted",
                 "update_orvik_spi_flash_rom=1\r\n",
                 "",
                 "",
                 {"/L", "123456_00_01_02"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JobsE2e, TheBenchWorksSideBySideInLessModelledTime) {
    const JobsCase c{"AllPass", "update_orvik_spi_flash_rom=1\r\n", "", "", {}};
    const RunOutcome one = RunCase(c, "1");
    const RunOutcome many = RunCase(c, "16");
    EXPECT_EQ(many.result.err.find("not safe for concurrent use"), std::string::npos)
        << many.result.err;
    ASSERT_GT(one.statsMs, 0u);
    EXPECT_LT(many.statsMs, one.statsMs);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NIMBREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NIMBREL_SANITIZED 1
#endif
#endif

// Sixteen jobs in an address space too small for sixteen threads' stacks: the threads that
// cannot be started are done without, and every controller still ends with its result.
TEST(JobsE2e, ShortOfAddressSpaceEveryControllerIsStillDoneAndReported) {
#ifdef NIMBREL_SANITIZED
    GTEST_SKIP() << "sanitizers reserve more address space than the limit leaves";
#else
    ToolDir dir;
    std::string bench = R"({"journal":"events.log","devices":[)";
    for (int i = 0; i < 16; ++i) {
        char location[16];
        std::snprintf(location, sizeof location, "%02x:00.0", 0x10 + i);
        bench += std::string(i == 0 ? "" : ",") + R"({"location":")" + location +
                 R"(","vendorId":"0xE1A5","deviceId":"0xC511","flash":{"part":"W25X40CL"}})";
    }
    const std::string benchFile = dir.WriteOutside("bench.json", bench + "]}").string();
    MakeImage(dir.Work() / "fw.bin", "--size 512K --version '12 34 56 00 01 02'");
    dir.Write("orvikupd.ini",
              "[fw_update_function]\r\nload_fw=fw.bin\r\nupdate_orvik_spi_flash_rom=1\r\n\r\n");
    const ToolResult r = RunProgram("/usr/bin/prlimit", dir,
                                    {"--as=300000000", ToolPath(), "--headless", "--bench",
                                     benchFile, "--jobs", "16", "--report", "report.json", "/A"});
    ASSERT_TRUE(r.exitStatus == 0 || r.exitStatus == 2) << r.exitStatus << "\n" << r.err;
    const nlohmann::json report = nlohmann::json::parse(dir.Read("report.json"), nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    ASSERT_EQ(report["slots"].size(), 16u);
    for (const nlohmann::json& slot : report["slots"]) {
        EXPECT_NE(slot["status"]["code"].get<int>(), 0) << slot.dump();
    }
    // The bench saw the run do without some threads.
    const std::string journal = ToolDir::ReadFile(dir.Root() / "events.log");
    EXPECT_NE(journal.find(" of 16 workers, "), std::string::npos) << journal;
#endif
}

TEST(ProgressE2e, PhasesOfEachControllerOnStandardErrorOnlyWhenAsked) {
    const JobsCase c{"AllPass", "update_orvik_spi_flash_rom=1\r\n", "", "", {}};
    ToolDir dir;
    for (int i = 0; i < kControllers; ++i) {
        MakeImage(dir.Root() / ("slot" + std::to_string(i) + ".bin"), "12 34 56 00 01 01", 5 + i);
    }
    MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 09", 9);
    const std::string settings = SettingsText(c);
    dir.Write("orvikupd.ini", settings);
    const std::string bench = dir.WriteOutside("bench.json", BenchText(c)).string();
    const ToolResult quiet = RunTool(dir, {"--headless", "--bench", bench, "/A"});
    EXPECT_EQ(quiet.err.find("Dev 0: "), std::string::npos) << quiet.err;

    dir.Write("orvikupd.ini", settings);
    const ToolResult r = RunTool(dir, {"--headless", "--progress", "--bench", bench, "/A"});
    EXPECT_EQ(r.exitStatus, quiet.exitStatus);
    for (int i = 0; i < kControllers; ++i) {
        const std::string dev = "Dev " + std::to_string(i) + ": ";
        for (const char* phase : {"Erasing ", "Blank check ", "Programming ", "Verifying "}) {
            EXPECT_NE(r.err.find(dev + phase), std::string::npos) << dev << phase << "\n" << r.err;
        }
    }
    // Every progress line is a phase with a percentage, but the last of each slot: its result.
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Dev ")) {
            EXPECT_TRUE(line.ends_with("%") || line.ends_with(": Update SPI flash ROM pass."))
                << line;
        }
    }
}

// Each slot's lines, in the order they came.
std::vector<std::string> LinesOf(const std::string& err, int slot) {
    const std::string prefix = "Dev " + std::to_string(slot) + ": ";
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) {
            lines.push_back(line.substr(prefix.size()));
        }
    }
    return lines;
}

TEST(ProgressE2e, EveryWholePercentThenTheResultForFailingSlotsToo) {
    // The third controller never grants the bus, the fourth's flash does not answer.
    const JobsCase c{"Faults",
                     "update_orvik_spi_flash_rom=1\r\n",
                     R"("grant":"never")",
                     R"({"noAnswer":true})",
                     {}};
    ToolDir dir;
    for (int i = 0; i < kControllers; ++i) {
        MakeImage(dir.Root() / ("slot" + std::to_string(i) + ".bin"), "12 34 56 00 01 01", 5 + i);
    }
    MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 09", 9);
    const std::string bench = dir.WriteOutside("bench.json", BenchText(c)).string();
    std::vector<std::string> errs;
    for (int run = 0; run < 2; ++run) {
        dir.Write("orvikupd.ini", SettingsText(c));
        const ToolResult r = RunTool(dir, {"--headless", "--progress", "--bench", bench, "/A"});
        EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
        errs.push_back(r.err);
    }
    // Standard error does not depend on timing: two runs print the same bytes.
    EXPECT_EQ(errs[0], errs[1]);

    const std::vector<std::string> first = LinesOf(errs[0], 0);
    ASSERT_FALSE(first.empty()) << errs[0];
    EXPECT_EQ(first.back(), "Update SPI flash ROM pass.");
    for (const char* phase : {"Blank check ", "Programming ", "Verifying "}) {
        for (int percent = 0; percent <= 100; ++percent) {
            const std::string line = phase + std::to_string(percent) + "%";
            EXPECT_EQ(std::count(first.begin(), first.end(), line), 1) << line;
        }
    }
    EXPECT_EQ(LinesOf(errs[0], 2), std::vector<std::string>{"Get SPI control Grant fail."});
    EXPECT_EQ(LinesOf(errs[0], 3), std::vector<std::string>{"Can't detect SPI flash ROM."});
}

} // namespace
} // namespace nimbrel::test
