// nimbrelwin stopped by a signal in the middle of "/A", and "/A" and "/O" on a disk that takes
// no more: the controllers in progress end whole, every failed write is said, nothing is lost.
#include "RunningTool.h"
#include "ToolInputs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel::test {
namespace {

constexpr int kSlots = 3;
constexpr std::size_t kPartBytes = 512 * 1024; // 25VF040B: byte-wise programming, slow enough
constexpr std::string_view kOldFlash = "old firmware bytes";

std::string FlashFileName(int slot) {
    return "slot" + std::to_string(slot) + ".bin";
}

// kSlots controllers with persisted flash files beside the bench file, all selected for an
// update from a 512 KB image. With `gated` the second controller's grant after the start-up
// readout waits for a file "go" beside the bench file, so the last slot cannot start before
// the test writes it.
struct StopBench {
    explicit StopBench(const ToolDir& d, bool gated = false) : dir(d) {
        std::string devices;
        for (int i = 0; i < kSlots; ++i) {
            char location[16];
            std::snprintf(location, sizeof location, "%02x:00.0", 3 + i);
            const std::string gate = gated && i == 1
                                         ? R"(,"grant":{"waitForFile":"go","waitFromRequest":2})"
                                         : std::string();
            devices += std::string(i == 0 ? "" : ",") + R"({"location":")" + location +
                       R"(","vendorId":"0xE1A5","deviceId":"0xC512")" + gate +
                       R"(,"flash":{"part":"25VF040B",)" + R"("content":{"file":")" +
                       FlashFileName(i) + R"(","persist":true}}})";
            dir.WriteOutside(FlashFileName(i), kOldFlash);
        }
        bench = dir.WriteOutside("bench.json", R"({"devices":[)" + devices + "]}").string();
        image = MakeImage(dir.Work() / "fw.bin", "--size 512K --version '12 34 56 00 01 02'");
        std::string settings =
            "[fw_update_function]\r\nload_fw=fw.bin\r\nupdate_orvik_spi_flash_rom=1\r\n";
        for (int i = 0; i < kSlots; ++i) {
            settings += "DEV " + std::to_string(i) + "=1\r\n";
        }
        dir.Write("orvikupd.ini", settings);
    }
    std::string Flash(int slot) const {
        return ToolDir::ReadFile(dir.Root() / FlashFileName(slot));
    }
    std::vector<std::string> Args() const {
        return {"--headless", "--answer=yes", "--progress",  "--bench",
                bench,        "--report",     "report.json", "/A"};
    }

    const ToolDir& dir;
    std::string bench;
    std::string image;
};

class FirstSignal : public ::testing::TestWithParam<int> {};

TEST_P(FirstSignal, EndsTheRunAfterTheControllerInProgress) {
    ToolDir dir;
    const StopBench b(dir, true);
    RunningTool tool(dir, b.Args());
    ASSERT_TRUE(tool.WaitForErr("Dev 0: Programming"));
    tool.Signal(GetParam());
    // Only now may the second controller be granted: the signal is in before the last slot.
    dir.WriteOutside("go", "");
    const ToolResult run = tool.Finish();

    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_NE(run.err.find("nimbrelwin: stopped: the controllers in progress were finished"),
              std::string::npos)
        << run.err;
    // No restart question, even with "yes" as the answer; the device list is still printed.
    EXPECT_EQ(run.out.find("Please reboot"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Update SPI flash ROM pass."), std::string::npos) << run.out;

    const nlohmann::json report = nlohmann::json::parse(dir.Read("report.json"), nullptr, false);
    ASSERT_TRUE(report.is_object()) << dir.Read("report.json");
    EXPECT_EQ(report["stopped"], true);
    // The controllers that started ended whole with the new image; the others were not
    // touched. The one in progress when the signal came is among the first.
    std::string expected = b.image;
    expected.resize(kPartBytes, '\xFF');
    int started = 0;
    while (started < kSlots && report["slots"][started]["status"]["code"] == 10) {
        EXPECT_TRUE(b.Flash(started) == expected) << "slot " << started;
        ++started;
    }
    EXPECT_GE(started, 1);
    EXPECT_LT(started, kSlots);
    for (int i = started; i < kSlots; ++i) {
        EXPECT_EQ(report["slots"][i]["status"]["code"], 0) << i;
        EXPECT_EQ(b.Flash(i), kOldFlash) << i;
    }
    EXPECT_EQ(report["summary"]["passed"], started);
}

INSTANTIATE_TEST_SUITE_P(Signals, FirstSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                             return info.param == SIGTERM  ? std::string("Term")
                                    : info.param == SIGINT ? std::string("Int")
                                                           : std::string("Hup");
                         });

TEST(SecondSignal, EndsTheProcessAtOnce) {
    ToolDir dir;
    const StopBench b(dir);
    RunningTool tool(dir, b.Args());
    ASSERT_TRUE(tool.WaitForErr("Dev 0: Programming"));
    tool.Signal(SIGTERM);
    tool.Signal(SIGINT);
    tool.Finish();
    ASSERT_TRUE(WIFSIGNALED(tool.RawStatus()));
    EXPECT_TRUE(WTERMSIG(tool.RawStatus()) == SIGTERM || WTERMSIG(tool.RawStatus()) == SIGINT);
    EXPECT_FALSE(dir.Exists("report.json")) << "no run ended";
}

TEST(IgnoredSignal, StaysIgnored) {
    ToolDir dir;
    const StopBench b(dir);
    // As under nohup.
    RunningTool tool(dir, b.Args(), [] { ::signal(SIGHUP, SIG_IGN); });
    ASSERT_TRUE(tool.WaitForErr("Dev 0: Programming"));
    tool.Signal(SIGHUP);
    const ToolResult run = tool.Finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err.find("stopped"), std::string::npos) << run.err;
    for (int i = 0; i < kSlots; ++i) {
        EXPECT_EQ(b.Flash(i).substr(0, b.image.size()), b.image) << i;
    }
}

} // namespace
} // namespace nimbrel::test

namespace nimbrel::test {
namespace {

// Two controllers with 128 KB parts, both selected for an update from a 64 KB image; `persist`
// writes their flash back to slot<i>.bin beside the bench file.
struct SmallBench {
    SmallBench(const ToolDir& d, bool persist) : dir(d) {
        std::string devices;
        for (int i = 0; i < 2; ++i) {
            devices +=
                std::string(i == 0 ? "" : ",") + R"({"location":"0)" + std::to_string(3 + i) +
                R"(:00.0","vendorId":"0xE1A5","deviceId":"0xC512","flash":{"part":"W25X10CL",)" +
                R"("content":{"file":")" + FlashFileName(i) + R"(","persist":)" +
                (persist ? "true" : "false") + "}}}";
            dir.WriteOutside(FlashFileName(i), kOldFlash);
        }
        bench = dir.WriteOutside("bench.json", R"({"devices":[)" + devices + "]}").string();
        MakeImage(dir.Work() / "fw.bin");
        settings = "[fw_update_function]\r\nload_fw=fw.bin\r\nupdate_orvik_spi_flash_rom=1\r\n"
                   "DEV 0=1\r\nDEV 1=1\r\n";
        dir.Write("orvikupd.ini", settings);
    }
    const ToolDir& dir;
    std::string bench;
    std::string settings;
};

// The folder holds nothing but what the test put there and what the tool was to write.
std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FullDisk, AFailedDeviceLogIsSaidAndTheOldLogStays) {
    ToolDir dir;
    const SmallBench b(dir, false);
    const std::string oldLog = "0:000000000000[01:00.00]\r\nan old log, longer than the limit\r\n";
    dir.Write("VeskVersion.txt", oldLog);
    // Room for the first line only.
    const ToolResult run = RunToolWithFileLimit(dir, {"--headless", "--bench", b.bench, "/O"}, 30);
    EXPECT_EQ(run.exitStatus, 18) << run.err;
    EXPECT_NE(run.err.find("nimbrelwin: device log not written: cannot write "), std::string::npos)
        << run.err;
    EXPECT_EQ(dir.Read("VeskVersion.txt"), oldLog);
    EXPECT_EQ(Names(dir.Work()),
              (std::vector<std::string>{"VeskVersion.txt", "fw.bin", "orvikupd.ini"}));

    // With room, the new log takes the old one's place whole.
    const ToolResult again = RunTool(dir, {"--headless", "--bench", b.bench, "/O"});
    EXPECT_EQ(again.exitStatus, 18) << again.err;
    EXPECT_EQ(again.err.find("not written"), std::string::npos) << again.err;
    EXPECT_EQ(dir.Read("VeskVersion.txt"),
              "0:000000000000[03:00.00]\r\n1:000000000000[04:00.00]\r\n");
}

TEST(FullDisk, AFailedSettingsSaveIsSaidAndTheStatusStaysAsTheRunGives) {
    ToolDir dir;
    const SmallBench b(dir, false);
    const ToolResult run = RunToolWithFileLimit(dir, {"--headless", "--bench", b.bench, "/A"}, 100);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("OrvikFWUpgrage Success !"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("nimbrelwin: settings not saved: cannot write "), std::string::npos)
        << run.err;
    EXPECT_EQ(dir.Read("orvikupd.ini"), b.settings);
    EXPECT_EQ(Names(dir.Work()), (std::vector<std::string>{"fw.bin", "orvikupd.ini"}));
}

// A stop that comes after the run's report is written, while the program is still ending (the
// bench holds it there until the test has signalled), counts as every other stop: exit 2,
// "stopped" said once, and the report says so, whole.
TEST(LateStop, AfterTheReportIsWrittenTheReportSaysStoppedToo) {
    ToolDir dir;
    const SmallBench b(dir, true);
    const std::string bench = ToolDir::ReadFile(b.bench);
    dir.WriteOutside("bench.json", R"({"exitWaitsForFile":"go",)" + bench.substr(1));
    RunningTool tool(dir, {"--headless", "--bench", b.bench, "--report", "report.json", "/A"});
    bool written = false;
    for (int tries = 0; tries < 30000 && !written; ++tries) {
        written = dir.Exists("report.json");
        if (!written) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ASSERT_TRUE(written);
    const nlohmann::json before = nlohmann::json::parse(dir.Read("report.json"), nullptr, false);
    ASSERT_TRUE(before.is_object());
    EXPECT_EQ(before["stopped"], false) << "the run itself was not stopped";
    tool.Signal(SIGTERM);
    dir.WriteOutside("go", "");
    const ToolResult run = tool.Finish();

    EXPECT_EQ(run.exitStatus, 2) << run.err;
    const std::size_t said = run.err.find("nimbrelwin: stopped");
    EXPECT_NE(said, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("nimbrelwin: stopped", said + 1), std::string::npos) << run.err;
    const nlohmann::json after = nlohmann::json::parse(dir.Read("report.json"), nullptr, false);
    ASSERT_TRUE(after.is_object()) << dir.Read("report.json");
    EXPECT_EQ(after["stopped"], true);
    // Nothing else in it changed: the run is the same run.
    nlohmann::json same = after;
    same["stopped"] = false;
    EXPECT_EQ(same, before);
    EXPECT_EQ(after["summary"]["passed"], 2);
    EXPECT_FALSE(dir.Exists("report.json.tmp"));
}

TEST(BenchFiles, AFlashFileThatCannotBeWrittenBackEndsWithStatusTwo) {
    ToolDir dir;
    const SmallBench b(dir, true);
    // The bench writes slot1.bin.new, then renames it: a folder of that name stops it.
    std::filesystem::create_directory(dir.Root() / "slot1.bin.new");
    const ToolResult run = RunTool(dir, {"--headless", "--bench", b.bench, "/A"});
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_NE(run.out.find("OrvikFWUpgrage Success !"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("nimbrelwin: bench file not written: cannot write "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("slot1.bin.new"), std::string::npos) << run.err;
    EXPECT_EQ(ToolDir::ReadFile(dir.Root() / FlashFileName(1)), kOldFlash);
    EXPECT_NE(ToolDir::ReadFile(dir.Root() / FlashFileName(0)), kOldFlash);
}

TEST(BenchFiles, AJournalThatCannotBeWrittenEndsWithStatusTwo) {
    ToolDir dir;
    const SmallBench b(dir, false);
    std::filesystem::create_directory(dir.Root() / "events.log");
    const std::string bench = ToolDir::ReadFile(b.bench);
    dir.WriteOutside("bench.json", R"({"journal":"events.log",)" + bench.substr(1));
    const ToolResult run = RunTool(dir, {"--headless", "--bench", b.bench, "/O"});
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_NE(run.err.find("nimbrelwin: bench file not written: cannot append to journal"),
              std::string::npos)
        << run.err;
}

} // namespace
} // namespace nimbrel::test
