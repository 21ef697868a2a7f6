// What the bench could not write back is said whole: every flash file that failed by name, and
// how many journal lines were lost.
#include "RunTool.h"
#include "RunningTool.h"
#include "ToolInputs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace nimbrel::test {
namespace {

// Controllers 03:00.0 onwards, each with flash of the part in slot<i>.bin beside the bench,
// which holds "old" until the bench writes the controller back.
std::string PersistedDevices(ToolDir& dir, int count, const std::string& part) {
    std::string devices;
    for (int i = 0; i < count; ++i) {
        devices += std::string(i == 0 ? "" : ",") + R"({"location":"0)" + std::to_string(3 + i) +
                   R"(:00.0","vendorId":"0xE1A5","deviceId":"0xC512","flash":{"part":")" + part +
                   R"(","content":{"file":"slot)" + std::to_string(i) +
                   R"(.bin","persist":true}}})";
        dir.WriteOutside("slot" + std::to_string(i) + ".bin", "old");
    }
    return devices;
}

TEST(BenchWriteBack, EveryFileThatFailedIsNamedAndLostJournalLinesAreSaid) {
    ToolDir dir;
    const std::string devices = PersistedDevices(dir, 3, "W25X10CL");
    const std::string bench =
        dir.WriteOutside("bench.json", R"({"journal":"events.log","devices":[)" + devices + "]}");
    MakeImage(dir.Work() / "fw.bin");
    dir.Write("orvikupd.ini", "[fw_update_function]\r\nload_fw=fw.bin\r\n"
                              "update_orvik_spi_flash_rom=1\r\nDEV 0=1\r\nDEV 1=1\r\nDEV 2=1\r\n");
    // The bench writes slot<i>.bin.new, then renames it: a folder of that name stops it. A
    // folder in the journal's place takes no line.
    std::filesystem::create_directory(dir.Root() / "slot0.bin.new");
    std::filesystem::create_directory(dir.Root() / "slot2.bin.new");
    std::filesystem::create_directory(dir.Root() / "events.log");
    const ToolResult run = RunTool(dir, {"--headless", "--bench", bench, "--answer=yes", "/A"});
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_NE(run.err.find("bench file not written: cannot write " +
                           (dir.Root() / "slot0.bin.new").string()),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("bench file not written: cannot write " +
                           (dir.Root() / "slot2.bin.new").string()),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("slot1.bin"), std::string::npos) << run.err;
    // At least the restart and the statistics went to the journal.
    EXPECT_NE(run.err.find("line(s) lost"), std::string::npos) << run.err;
}

TEST(BenchWriteBack, AFinishedSlotIsInItsFileBeforeTheNextEnds) {
    ToolDir dir;
    const std::string devices = PersistedDevices(dir, 2, "25VF040B");
    const std::string bench = dir.WriteOutside("bench.json", R"({"devices":[)" + devices + "]}");
    const std::string image =
        MakeImage(dir.Work() / "fw.bin", "--size 512K --version '12 34 56 00 01 02'");
    dir.Write("orvikupd.ini", "[fw_update_function]\r\nload_fw=fw.bin\r\n"
                              "update_orvik_spi_flash_rom=1\r\nDEV 0=1\r\nDEV 1=1\r\n");
    RunningTool tool(dir,
                     {"--headless", "--progress", "--bench", bench, "--report", "r.json", "/A"});
    // The second controller is being programmed: the first has finished. The process then
    // ends at once, as after a second signal.
    ASSERT_TRUE(tool.WaitForErr("Dev 1: Programming"));
    tool.Signal(SIGKILL);
    tool.Finish();
    EXPECT_TRUE(ToolDir::ReadFile(dir.Root() / "slot0.bin").starts_with(image));
    // Nothing claims more than the files hold: no report of a run that never ended.
    EXPECT_FALSE(dir.Exists("r.json"));
}

} // namespace
} // namespace nimbrel::test
