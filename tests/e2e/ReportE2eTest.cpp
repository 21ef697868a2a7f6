// The --report file of "/A", "/O" and "/P" runs on bench machines, checked against the
// published JSON Schema with Debian's python3-jsonschema (hence the system interpreter).
#include "RunTool.h"
#include "ToolInputs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <string>

namespace nimbrel::test {
namespace {

// Two controllers, the second with the power-management identity; its flash gets `faults`.
std::string Bench(std::string_view faults) {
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

void PrepareAutoRun(const ToolDir& dir, std::string_view faults) {
    dir.WriteOutside("bench.json", Bench(faults));
    MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 02", 5);
    dir.Write("orvikupd.ini", "[fw_update_function]\r\nload_fw=fw.bin\r\n"
                              "update_orvik_spi_flash_rom=1\r\nDEV 0=1\r\nDEV 1=1\r\n\r\n");
}

nlohmann::json Load(const std::filesystem::path& file) {
    return nlohmann::json::parse(ToolDir::ReadFile(file), nullptr, false);
}

TEST(ReportE2e, PassingAutoRunIsValidAndCarriesImageAndSlots) {
    ToolDir dir;
    PrepareAutoRun(dir, "");
    const std::filesystem::path bench = dir.Root() / "bench.json";
    const ToolResult run =
        RunTool(dir, {"--headless", "--bench", bench.string(), "--report", "report.json", "/A"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    const std::filesystem::path file = dir.Work() / "report.json";
    EXPECT_EQ(SchemaProblem(file), "");
    EXPECT_FALSE(std::filesystem::exists(dir.Work() / "report.json.new"));

    const nlohmann::json r = Load(file);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["program"]["version"], "1.2.4.4");
    EXPECT_EQ(r["run"], "auto");
    EXPECT_EQ(r["machine"]["benchFile"], bench.string());
    EXPECT_EQ(r["image"]["path"], "fw.bin");
    EXPECT_EQ(r["image"]["size"], 65536);
    EXPECT_EQ(r["image"]["version"]["text"], "123456_00_01_02");
    EXPECT_EQ(r["image"]["version"]["bytes"][1], "0x34");
    EXPECT_EQ(r["image"]["fileCheck"]["passed"], true);
    ASSERT_EQ(r["slots"].size(), 2u);
    const auto& first = r["slots"][0];
    EXPECT_EQ(first["location"], "03:00.0");
    EXPECT_EQ(first["reportedVersion"], "010203-0000-01");
    EXPECT_EQ(first["flashPart"], "W25X10CL");
    EXPECT_EQ(first["operation"], "update");
    EXPECT_EQ(first["status"]["code"], 10);
    EXPECT_EQ(first["status"]["class"], "pass");
    EXPECT_GT(first["time"]["modelledMs"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(r["summary"]["passed"], 2);
    EXPECT_EQ(r["summary"]["failed"], 0);
}

TEST(ReportE2e, FailingAutoRunIsValidAndNamesTheFailedSlot) {
    ToolDir dir;
    PrepareAutoRun(dir, R"({"noAnswer":true})");
    // An older report is replaced, not appended to.
    dir.Write("report.json", "old");
    const ToolResult run =
        RunTool(dir, {"--headless", "--bench", (dir.Root() / "bench.json").string(),
                      "--report=report.json", "/A"});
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
    EXPECT_EQ(power.exitStatus, 255) << power.out << power.err;
    EXPECT_EQ(SchemaProblem(dir.Work() / "p.json"), "");
    const nlohmann::json p = Load(dir.Work() / "p.json");
    EXPECT_EQ(p["power"]["result"], "PASS");
    ASSERT_EQ(p["power"]["devices"].size(), 1u); // only the second carries the identity
    EXPECT_NE(p["power"]["devices"][0].get<std::string>().find("SUBSYS_B7E4D3C0"),
              std::string::npos);
}

TEST(ReportE2e, AnUnwritableReportEndsWithStatusTwo) {
    ToolDir dir;
    PrepareAutoRun(dir, "");
    const ToolResult run =
        RunTool(dir, {"--headless", "--bench", (dir.Root() / "bench.json").string(), "--report",
                      "missing-dir/report.json", "/A"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find("report not written"), std::string::npos) << run.err;
}

TEST(ReportE2e, TemporaryFilesAKilledRunLeftBesideTheReportAreRemoved) {
    ToolDir dir;
    PrepareAutoRun(dir, "");
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
    for (const std::string name : {"report.json.tmp", "report.json.tmp.0000beef"}) {
        dir.Write(name, "{\"half\":");
        std::filesystem::last_write_time(dir.Work() / name, old);
    }
    dir.Write("report.json.tmp.0000cafe", "written a moment ago");
    const ToolResult run =
        RunTool(dir, {"--headless", "--bench", (dir.Root() / "bench.json").string(), "--report",
                      "report.json", "/A"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(SchemaProblem(dir.Work() / "report.json"), "");
    EXPECT_FALSE(dir.Exists("report.json.tmp"));
    EXPECT_FALSE(dir.Exists("report.json.tmp.0000beef"));
    EXPECT_TRUE(dir.Exists("report.json.tmp.0000cafe"));
}

} // namespace
} // namespace nimbrel::test
