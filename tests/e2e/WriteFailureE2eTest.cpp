// Writes that fail where a run cannot check for them beforehand: the report at the end of a
// run, on a disk that filled up while the controllers were worked on, and a backup that fails
// part-way, on the copy or on its sidecar. The run says so and ends with status 2, nothing is
// left that passes for a whole backup or report, and no controller loses its flash.
#include "RunningTool.h"
#include "ToolInputs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <vector>

namespace nimbrel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kPartBytes = 128 * 1024; // W25X10CL

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Two W25X10CL controllers selected for an update from fw.bin. With `persisted` their flash
// lives in slot0.bin and slot1.bin beside the bench, holding an old image; otherwise it starts
// erased and is kept nowhere. With `gated` the second controller's grant after the start-up
// readout waits for a file "go" beside the bench.
struct TwoControllers {
    TwoControllers(const ToolDir& d, bool persisted, bool gated) : dir(d) {
        std::string devices;
        for (int i = 0; i < 2; ++i) {
            const std::string file = "slot" + std::to_string(i) + ".bin";
            std::string flash = R"("flash":{"part":"W25X10CL"})";
            if (persisted) {
                old[i] =
                    MakeImage(dir.Root() / file, "12 34 56 00 01 0" + std::to_string(i + 1), 5 + i);
                old[i].resize(kPartBytes, '\xFF');
                flash = R"("flash":{"part":"W25X10CL","content":{"file":")" + file +
                        R"(","persist":true}})";
            }
            const std::string gate = gated && i == 1
                                         ? R"("grant":{"waitForFile":"go","waitFromRequest":2},)"
                                         : std::string();
            devices += std::string(i == 0 ? "" : ",") + R"({"location":"0)" +
                       std::to_string(3 + i) +
                       R"(:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)" + gate + flash + "}";
        }
        bench = dir.WriteOutside("bench.json", R"({"devices":[)" + devices + "]}").string();
        MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 09", 9);
        Settings("update_orvik_spi_flash_rom=1\r\n");
    }
    void Settings(const std::string& operation) const {
        dir.Write("orvikupd.ini", "[fw_update_function]\r\nload_fw=fw.bin\r\n" + operation +
                                      "DEV 0=1\r\nDEV 1=1\r\n\r\n");
    }
    std::string Flash(int slot) const {
        std::string flash =
            ToolDir::ReadFile(dir.Root() / ("slot" + std::to_string(slot) + ".bin"));
        flash.resize(kPartBytes, '\xFF');
        return flash;
    }

    const ToolDir& dir;
    std::string bench;
    std::string old[2];
};

TEST(ReportAtTheEnd, ADiskThatFillsUpDuringTheRunEndsItWithTwoAndLeavesTheOldReport) {
    ToolDir dir;
    const TwoControllers m(dir, false, true);
    const std::string older = "{\"an older report\": true}\n";
    dir.Write("r.json", older);
    RunningTool tool(dir,
                     {"--headless", "--progress", "--bench", m.bench, "--report", "r.json", "/A"},
                     [] { ::signal(SIGXFSZ, SIG_IGN); });
    // The report's check before the run and the settings save are behind it now.
    ASSERT_TRUE(tool.WaitForErr("Dev 0: Programming"));
    // Room for the report's first bytes only.
    ASSERT_TRUE(tool.LimitFileSize(64)) << std::strerror(errno);
    dir.WriteOutside("go", "");
    const ToolResult run = tool.Finish();

    EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("nimbrelwin: report not written: cannot write r.json\n"),
              std::string::npos)
        << run.err;
    // The controllers themselves were updated: the failure is the report's alone. (Standard
    // output is a file under the same limit; standard error is a pipe.)
    for (const char* result :
         {"Dev 0: Update SPI flash ROM pass.\n", "Dev 1: Update SPI flash ROM pass.\n"}) {
        EXPECT_NE(run.err.find(result), std::string::npos) << result << run.err;
    }
    // Never a half-written report, never one that takes the old one's place in part.
    EXPECT_EQ(dir.Read("r.json"), older);
    EXPECT_EQ(Names(dir.Work()), (std::vector<std::string>{"fw.bin", "orvikupd.ini", "r.json"}));
}

// The copy of each controller's flash fails part-way (a file-size limit below the part's
// size: the write fails as on a full disk). Each row runs one procedure that takes a backup.
struct BackupCase {
    const char* name;
    const char* operation; // the settings line that chooses it
    const char* failText;  // the slot's result
};

class BackupPartWay : public ::testing::TestWithParam<BackupCase> {};

TEST_P(BackupPartWay, FailsEachControllerBeforeItsFlashIsTouchedAndLeavesNoPartOfTheCopy) {
    const BackupCase& c = GetParam();
    ToolDir dir;
    const TwoControllers m(dir, true, false);
    m.Settings(c.operation);
    const fs::path backups = dir.Root() / "backups";
    fs::create_directory(backups);

    // Room for the settings, the report and its check before the scan (80 KB), not for the
    // whole copy.
    const ToolResult run = RunToolWithFileLimit(dir,
                                                {"--headless", "--bench", m.bench, "--backup-dir",
                                                 backups.string(), "--report", "r.json", "/A"},
                                                kPartBytes * 3 / 4);

    EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
    for (int slot = 0; slot < 2; ++slot) {
        const std::string said = "nimbrelwin: Dev " + std::to_string(slot) +
                                 ": no backup, nothing erased: cannot write " + backups.string() +
                                 "/0" + std::to_string(3 + slot) + "-00-0-";
        EXPECT_NE(run.err.find(said), std::string::npos) << said << '\n' << run.err;
        EXPECT_TRUE(m.Flash(slot) == m.old[slot]) << "slot " << slot;
    }
    EXPECT_NE(run.err.find(".bin: File too large\n"), std::string::npos) << run.err;
    EXPECT_EQ(Count(run.out, std::string("| ") + c.failText + " [fail]"), 2u) << run.out;
    // The bench writes a flash back only once it was changed, and its write would have failed
    // under the same limit: no such line, no flash erased or programmed.
    EXPECT_EQ(run.err.find("bench file not written"), std::string::npos) << run.err;
    EXPECT_EQ(Names(backups), std::vector<std::string>{}) << "a part of a copy is left";
    EXPECT_EQ(SchemaProblem(dir.Work() / "r.json"), "");
    const nlohmann::json report = nlohmann::json::parse(dir.Read("r.json"), nullptr, false);
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(report["slots"][slot]["backup"], nullptr) << slot;
        EXPECT_EQ(report["slots"][slot]["attempts"], 0) << slot;
        EXPECT_EQ(report["slots"][slot]["status"]["class"], "fail") << slot;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, BackupPartWay,
    ::testing::Values(BackupCase{"Update", "update_orvik_spi_flash_rom=1\r\n",
                                 "Update SPI flash ROM fail."},
                      BackupCase{"Erase", "erase_all_content_of_spi_flash_rom_only=1\r\n",
                                 "Erase SPI flash ROM fail."}),
    [](const auto& info) { return std::string(info.param.name); });

// A file system of `bytes` mounted over `folder` for this test process and the programs it
// starts, in a mount namespace of the process's own: nothing outside sees it, and it goes
// with the process.
class SmallFileSystem {
  public:
    SmallFileSystem(const fs::path& folder, std::size_t bytes) : folder_(folder) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::unshare(CLONE_NEWNS) != 0) {
            problem_ = std::string("unshare: ") + std::strerror(errno);
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            problem_ = std::string("making / private: ") + std::strerror(errno);
        } else if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                           options.c_str()) != 0) {
            problem_ = std::string("mounting tmpfs: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~SmallFileSystem() {
        if (mounted_) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    const std::string& Problem() const { return problem_; }

  private:
    fs::path folder_;
    std::string problem_;
    bool mounted_ = false;
};

// A disk with room for exactly the copy: its sidecar finds none. The copy, whole as it is,
// must go too, since a .bin without its sidecar cannot be checked or restored.
TEST(BackupSidecar, ADiskFullOnTheSidecarRemovesTheCopyAndFailsTheControllerUntouched) {
    ToolDir dir;
    const TwoControllers m(dir, true, false);
    const fs::path backups = dir.Root() / "backups";
    fs::create_directory(backups);
    const SmallFileSystem disk(backups, kPartBytes);
    if (!disk.Problem().empty()) {
        GTEST_SKIP() << "needs a mount namespace of its own (root): " << disk.Problem();
    }

    const ToolResult run = RunTool(dir, {"--headless", "--bench", m.bench, "--backup-dir",
                                         backups.string(), "--report", "r.json", "/A"});

    EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
    for (int slot = 0; slot < 2; ++slot) {
        const std::string said = "nimbrelwin: Dev " + std::to_string(slot) +
                                 ": no backup, nothing erased: cannot write " + backups.string() +
                                 "/0" + std::to_string(3 + slot) + "-00-0-";
        EXPECT_NE(run.err.find(said), std::string::npos) << said << '\n' << run.err;
        EXPECT_TRUE(m.Flash(slot) == m.old[slot]) << "slot " << slot;
    }
    EXPECT_EQ(Count(run.err, ".json: No space left on device\n"), 2u) << run.err;
    EXPECT_EQ(Count(run.out, "| Update SPI flash ROM fail. [fail]"), 2u) << run.out;
    EXPECT_EQ(Names(backups), std::vector<std::string>{}) << "a copy without its sidecar is left";
    const nlohmann::json report = nlohmann::json::parse(dir.Read("r.json"), nullptr, false);
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(report["slots"][slot]["backup"], nullptr) << slot;
        EXPECT_EQ(report["slots"][slot]["attempts"], 0) << slot;
    }
}

} // namespace
} // namespace nimbrel::test
