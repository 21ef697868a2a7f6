// The bench files under examples/ run as they are, from any directory, and never change the
// source tree: what they keep lives in the current directory.
#include "RunTool.h"
#include "ToolInputs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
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
        const ToolResult a =
            RunTool(dir, {"--headless", "--bench", bench.string(), "--answer=yes", "/A"});
        EXPECT_NE(a.exitStatus, -1) << bench;
        EXPECT_NE(a.out.find("OrvikFWUpgrage"), std::string::npos) << bench << a.out << a.err;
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
