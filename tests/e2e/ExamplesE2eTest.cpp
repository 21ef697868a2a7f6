// The bench files under examples/ run as they are, from any directory, and never change the
// source tree: what they keep lives in the current directory.
#include "RunTool.h"
#include "ToolInputs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

const std::filesystem::path kExamples = std::filesystem::path(NIMBREL_SOURCE_DIR) / "examples";

std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        files[entry.path().lexically_relative(folder).string()] =
            entry.is_regular_file() ? ToolDir::ReadFile(entry.path()) : std::string("<dir>");
    }
    return files;
}

std::vector<std::filesystem::path> BenchFiles() {
    std::vector<std::filesystem::path> benches;
    for (const auto& entry : std::filesystem::directory_iterator(kExamples)) {
        if (entry.path().extension() == ".json") {
            benches.push_back(entry.path());
        }
    }
    return benches;
}

void WriteAutoSettings(const ToolDir& dir) {
    std::string ini = "[fw_update_function]\r\nload_fw=fw.bin\r\nupdate_orvik_spi_flash_rom=1\r\n";
    for (int i = 0; i < 16; ++i) {
        ini.append("DEV ").append(std::to_string(i)).append("=1\r\n");
    }
    dir.Write("orvikupd.ini", ini + "\r\n");
}

// What "/A" with a 64 KB image for every controller ends with on each example bench: the
// status code of every slot, in slot order, and the exit status. A new example needs a row.
struct ExampleOutcome {
    const char* file;
    std::vector<int> codes;
    int exitStatus;
};

const ExampleOutcome kExampleOutcomes[] = {
    // Every controller passes: the protected part is unprotected first, the unlisted part
    // gets the default part, the sleeping one is woken and its slow grant is waited for.
    {"demo-bench.json", {10, 10, 10, 10, 10}, 0},
    // Slot 3's first program is lost and the retry passes; slot 6 has no flash answer, slot 9
    // never gets the grant, slot 12's stuck cell never reads erased, so its update fails after
    // three attempts; slot 14 is protected at power-up.
    {"line-16.json", {10, 10, 10, 10, 10, 10, 3, 10, 10, 2, 10, 10, 9, 10, 10, 10}, 2},
};

std::vector<int> SlotCodes(const ToolDir& dir, const std::string& report) {
    std::vector<int> codes;
    const nlohmann::json r = nlohmann::json::parse(dir.Read(report), nullptr, false);
    if (r.is_object() && r["slots"].is_array()) {
        for (const auto& slot : r["slots"]) {
            codes.push_back(slot["status"]["code"].get<int>());
        }
    }
    return codes;
}

TEST(ExamplesE2e, EveryBenchRunsAsItIsAndLeavesTheSourceTreeAlone) {
    const auto benches = BenchFiles();
    ASSERT_GE(benches.size(), 2u);
    const auto before = Snapshot(kExamples);
    for (const auto& bench : benches) {
        ToolDir dir;
        const ToolResult r = RunTool(dir, {"--headless", "--bench", bench.string()});
        EXPECT_EQ(r.exitStatus, 0) << bench << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("H#"), std::string::npos) << bench;
        MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 02", 3);
        WriteAutoSettings(dir);
        const ToolResult a = RunTool(dir, {"--headless", "--bench", bench.string(), "--answer=yes",
                                           "--report", "report.json", "/A"});
        const std::string name = bench.filename().string();
        const auto* want = std::find_if(std::begin(kExampleOutcomes), std::end(kExampleOutcomes),
                                        [&](const ExampleOutcome& o) { return name == o.file; });
        if (want == std::end(kExampleOutcomes)) {
            ADD_FAILURE() << name << " has no expected outcome";
            continue;
        }
        EXPECT_EQ(a.exitStatus, want->exitStatus) << name << "\n" << a.out << a.err;
        EXPECT_EQ(SlotCodes(dir, "report.json"), want->codes) << name << "\n" << a.out;
        EXPECT_NE(a.out.find("OrvikFWUpgrage"), std::string::npos) << name << a.out << a.err;
    }
    EXPECT_EQ(Snapshot(kExamples), before);
}

TEST(ExamplesE2e, DemoKeepsTheUpdateInTheCurrentDirectory) {
    ToolDir dir;
    const std::string bench = (kExamples / "demo-bench.json").string();
    MakeImage(dir.Work() / "flash" / "dev0.bin", "01 02 03 00 00 01", 7);
    MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 02", 3);
    WriteAutoSettings(dir);
    const ToolResult before = RunTool(dir, {"--headless", "--bench", bench});
    EXPECT_NE(before.out.find("010203-0000-01"), std::string::npos) << before.out;
    RunTool(dir, {"--headless", "--bench", bench, "--answer=no", "/A"});
    const ToolResult after = RunTool(dir, {"--headless", "--bench", bench});
    EXPECT_NE(after.out.find("123456-0001-02"), std::string::npos) << after.out;
    EXPECT_TRUE(dir.Exists("events.log"));
}

TEST(ExamplesE2e, SixteenControllerLineShowsPassesAndFaults) {
    ToolDir dir;
    MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 02", 3);
    WriteAutoSettings(dir);
    const ToolResult r =
        RunTool(dir, {"--headless", "--bench", (kExamples / "line-16.json").string(), "--report",
                      "report.json", "/A"});
    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    const nlohmann::json report = nlohmann::json::parse(dir.Read("report.json"), nullptr, false);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(report["slots"].size(), 16u);
    std::map<int, int> codes;
    for (const auto& slot : report["slots"]) {
        ++codes[slot["status"]["code"].get<int>()];
    }
    EXPECT_GE(codes[10], 10) << report.dump(1);          // most pass
    EXPECT_EQ(codes[3], 1) << report.dump(1);            // no flash answer
    EXPECT_EQ(codes[2], 1) << report.dump(1);            // grant never comes
    EXPECT_GE(codes[9] + codes[4], 1) << report.dump(1); // a stuck cell fails the verify
    EXPECT_TRUE(dir.Exists("line/dev0.bin"));
}

TEST(ExamplesE2e, PersistedNamesStayInsideTheCurrentDirectory) {
    ToolDir dir;
    for (const char* name : {"../escape.bin", "/tmp/escape.bin"}) {
        const std::string bench = std::string(R"({"persistIn":"currentDirectory","devices":[)") +
                                  R"({"location":"03:00.0","vendorId":"0xE1A5",)" +
                                  R"("deviceId":"0xC512","flash":{"part":"W25X10CL",)" +
                                  R"("content":{"file":")" + name + R"(","persist":true}}}]})";
        const ToolResult r =
            RunTool(dir, {"--headless", "--bench", dir.WriteOutside("b.json", bench).string()});
        EXPECT_EQ(r.exitStatus, 2) << name;
        EXPECT_NE(r.err.find("inside the current directory"), std::string::npos) << r.err;
    }
    const ToolResult wrong =
        RunTool(dir, {"--headless", "--bench",
                      dir.WriteOutside("w.json", R"({"persistIn":"home","devices":[]})").string()});
    EXPECT_EQ(wrong.exitStatus, 2);
    EXPECT_NE(wrong.err.find("persistIn"), std::string::npos) << wrong.err;
}

} // namespace
} // namespace nimbrel::test
