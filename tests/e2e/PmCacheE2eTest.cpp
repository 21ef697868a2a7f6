// --cache-pm-capability changes how many configuration reads the power-state check makes, never
// what it decides: on every bench below, a sequence of runs (list, "/O", "/A" with a report,
// list again) leaves the same outputs, exit statuses and files with the option as without it.
// Only the bus counts and the modelled time may differ: the journal's stats lines and the
// report's times.
//
// Left out on purpose, because each poll costs less modelled time with the option and a wait
// then sees more polls before its time-out, which can change the outcome:
//   - a grant that comes only after very many polls ("grant": {"afterPolls": N} with N near the
//     polls that fit in 3 s);
//   - a transfer whose GO bit clears only after very many polls ("idleAfterPolls" near 1 s);
//   - a flash busy for about as long as its wait's time-out.
#include "RunTool.h"
#include "ToolInputs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

const std::filesystem::path kExamples = std::filesystem::path(NIMBREL_SOURCE_DIR) / "examples";

struct CacheCase {
    const char* name;
    std::string bench;    // a file under examples/, or the text of a bench of four controllers
    std::string settings; // operation lines of orvikupd.ini
};

// Four controllers with persisted flash beside the bench; `extra[i]` goes into device i and
// `faults[i]` into its flash.
std::string FourControllers(const std::vector<std::string>& extra,
                            const std::vector<std::string>& faults = {}) {
    std::string s = R"({"journal":"events.log","devices":[)";
    for (std::size_t i = 0; i < 4; ++i) {
        s += i == 0 ? "" : ",";
        s += R"({"location":"0)" + std::to_string(i + 3) +
             R"(:00.0","vendorId":"0xE1A5","deviceId":"0xC512","configVersion":"fromFlash",)";
        if (i < extra.size() && !extra[i].empty()) {
            s += extra[i] + ",";
        }
        s += R"("flash":{"part":"W25X10CL","content":{"file":"slot)" + std::to_string(i) +
             R"(.bin","persist":true})";
        if (i < faults.size() && !faults[i].empty()) {
            s += R"(,"faults":)" + faults[i];
        }
        s += "}}";
    }
    return s + "]}";
}

std::string Settings(const std::string& operations) {
    std::string s = "[fw_update_function]\r\nload_fw=fw.bin\r\n" + operations;
    for (int i = 0; i < 16; ++i) {
        s += "DEV " + std::to_string(i) + "=1\r\n";
    }
    return s + "\r\n";
}

// The journal with each stats line (bus counts and modelled time) cut to its name.
std::string WithoutStats(const std::string& journal) {
    std::istringstream in(journal);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("stats ")) {
            line = "stats";
        }
        out += line + "\n";
    }
    return out;
}

// The report without the time it was made and the slots' times.
std::string ReportWithoutTimes(const std::string& text) {
    nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
    if (!report.is_object()) {
        return "not a report: " + text;
    }
    report.erase("time");
    for (auto& slot : report["slots"]) {
        if (slot.contains("time") && !slot["time"].is_null()) {
            slot["time"] = "modelled";
        }
    }
    return report.dump(1);
}

struct Outcome {
    std::vector<ToolResult> runs;
    std::map<std::string, std::string> files; // the work folder afterwards
};

Outcome RunSequence(const CacheCase& c, bool cached) {
    ToolDir dir;
    std::string bench;
    if (c.bench.starts_with("{")) {
        for (int i = 0; i < 4; ++i) {
            MakeImage(dir.Work() / ("slot" + std::to_string(i) + ".bin"),
                      "12 34 56 00 01 0" + std::to_string(i + 1), 5 + i);
        }
        bench = dir.Write("bench.json", c.bench).string();
    } else {
        bench = (kExamples / c.bench).string();
    }
    MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 09", 9);
    dir.Write("orvikupd.ini", Settings(c.settings));
    std::vector<std::string> common{"--headless", "--bench", bench, "--answer=no"};
    if (cached) {
        common.push_back("--cache-pm-capability");
    }
    Outcome o;
    for (const std::vector<std::string>& extra :
         std::vector<std::vector<std::string>>{{}, {"/O"}, {"--report", "report.json", "/A"}, {}}) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        ToolResult run = RunTool(dir, args);
        // Each sequence has a folder of its own: its path is left out of what is compared.
        run.out = dir.WithoutPath(run.out);
        run.err = dir.WithoutPath(run.err);
        o.runs.push_back(run);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Work())) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const std::string name = entry.path().lexically_relative(dir.Work()).string();
        std::string bytes = ToolDir::ReadFile(entry.path());
        if (!name.ends_with(".bin")) {
            bytes = dir.WithoutPath(bytes);
        }
        if (name == "report.json") {
            bytes = ReportWithoutTimes(bytes);
        } else if (name.ends_with(".log") && name != "VeskVersion.txt") {
            bytes = WithoutStats(bytes);
        }
        o.files[name] = bytes;
    }
    return o;
}

class PmCacheE2e : public ::testing::TestWithParam<CacheCase> {};

TEST_P(PmCacheE2e, SameRunsWithAndWithoutTheCache) {
    const CacheCase& c = GetParam();
    const Outcome plain = RunSequence(c, false);
    const Outcome cached = RunSequence(c, true);
    ASSERT_EQ(plain.runs.size(), cached.runs.size());
    for (std::size_t i = 0; i < plain.runs.size(); ++i) {
        EXPECT_EQ(plain.runs[i].exitStatus, cached.runs[i].exitStatus) << "run " << i;
        EXPECT_EQ(plain.runs[i].out, cached.runs[i].out) << "run " << i;
        EXPECT_EQ(plain.runs[i].err, cached.runs[i].err) << "run " << i;
    }
    for (const auto& [name, bytes] : plain.files) {
        const auto other = cached.files.find(name);
        if (other == cached.files.end()) {
            ADD_FAILURE() << name << " is missing with the cache";
        } else if (other->second != bytes) {
            ADD_FAILURE() << name << " differs:\n"
                          << (name.ends_with(".bin") ? std::string("(flash contents)") : bytes)
                          << "\nwith the cache:\n"
                          << (name.ends_with(".bin") ? std::string("(flash contents)")
                                                     : other->second);
        }
    }
    EXPECT_EQ(plain.files.size(), cached.files.size());
    // The runs did what is worth comparing: a device log, an automatic run and its report.
    EXPECT_EQ(plain.runs[1].exitStatus, 18) << plain.runs[1].out << plain.runs[1].err;
    EXPECT_NE(plain.runs[2].out.find("OrvikFWUpgrage"), std::string::npos) << plain.runs[2].out;
    EXPECT_TRUE(plain.files.contains("report.json"));
    EXPECT_TRUE(plain.files.contains("VeskVersion.txt"));
}

const std::string kUpdate = "update_orvik_spi_flash_rom=1\r\n";

INSTANTIATE_TEST_SUITE_P(
    Benches, PmCacheE2e,
    ::testing::Values(
        CacheCase{"DemoBench", "demo-bench.json", kUpdate},
        CacheCase{"Line16", "line-16.json", kUpdate},
        CacheCase{"AllPass", FourControllers({}), kUpdate},
        CacheCase{"KeptTables", FourControllers({}),
                  kUpdate + "don't_update_customer_configuration_table=1\r\n"
                            "don't_update_firmware_record_table=1\r\n"},
        CacheCase{"EraseOnly", FourControllers({}),
                  "erase_all_content_of_spi_flash_rom_only=1\r\n"},
        CacheCase{"RegisterTableOnly", FourControllers({}),
                  "update_orvik_spi_flash_rom_register_table_only=1\r\n"},
        // Where the capability is, and the power state each controller starts in.
        CacheCase{"CapabilityLists",
                  FourControllers({R"("pmCapability":"second","powerState":"D3hot")",
                                   R"("pmCapability":"none","command":"0x02")",
                                   R"("pmCapability":"noList")", R"("pmCapability":"loop")"}),
                  kUpdate},
        CacheCase{"SleepingControllers",
                  FourControllers({R"("powerState":"D3hot","command":"0x00")",
                                   R"("powerState":"D1","pmcsr":"0xA4")",
                                   R"("powerState":"D2","command":"0xFF")",
                                   R"("pmCapability":"second","powerState":"D3hot")"}),
                  kUpdate},
        // Faults whose outcome no time-out decides.
        CacheCase{"Faults",
                  FourControllers({"", R"("grant":"never")", R"("transfer":"stuck")",
                                   R"("grant":{"afterPolls":5,"fromRequest":2})"},
                                  {R"({"stuckBits":{"address":"0x200","mask":"0xFF"}})", "", "",
                                   R"({"failFirstPrograms":1})"}),
                  kUpdate},
        CacheCase{"FlashFaults",
                  FourControllers({}, {R"({"noAnswer":true})", R"({"busyStuck":true})",
                                       R"({"latchNeverSets":true})", R"({"failFirstErases":3})"}),
                  kUpdate},
        CacheCase{"EngineStopsMidRun",
                  FourControllers({"", R"("transfer":{"stopAfterTransfers":40000})"}), kUpdate},
        CacheCase{"MapFailsAndBarZero",
                  FourControllers({R"("mapFails":true)", R"("bar0":"0x00000000")"}), kUpdate}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel::test
