// --backup-dir and --restore with the built program on bench machines whose flash persists in
// files: the copies an "/A" keeps, the restore that puts the old bytes back, and the refusals.
#include "RunTool.h"
#include "ToolInputs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

constexpr std::uint32_t kPartBytes = 128 * 1024; // W25X10CL

// Two W25X10CL controllers whose flash persists in slot0.bin and slot1.bin beside the bench;
// the second has subsystem IDs of its own. `transfer` goes into the first controller.
std::string BenchJson(std::string_view transfer = {}) {
    std::string s = R"({"journal":"events.log","devices":[)"
                    R"({"location":"03:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)";
    if (!transfer.empty()) {
        s += R"("transfer":)" + std::string(transfer) + ",";
    }
    return s + R"("flash":{"part":"W25X10CL","content":{"file":"slot0.bin","persist":true}}},)"
               R"({"location":"04:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)"
               R"("subsystemVendorId":"0xD3C0","subsystemId":"0xB7E4",)"
               R"("flash":{"part":"W25X10CL","content":{"file":"slot1.bin","persist":true}}}]})";
}

// A flash file as the part holds it: erased beyond the file's end.
std::string Flash(const std::filesystem::path& file) {
    std::string flash = ToolDir::ReadFile(file);
    if (flash.size() < kPartBytes) {
        flash.resize(kPartBytes, '\xFF');
    }
    return flash;
}

std::string Padded(std::string bytes) {
    bytes.resize(kPartBytes, '\xFF');
    return bytes;
}

nlohmann::json Load(const std::filesystem::path& file) {
    return nlohmann::json::parse(ToolDir::ReadFile(file), nullptr, false);
}

std::vector<std::filesystem::path> Files(const std::filesystem::path& dir, std::string_view ext) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() == ext) {
            files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Two controllers with old firmware 123456_00_01_01 and _03, new firmware in fw.bin, update
// chosen for both, and an empty backup folder.
class Machine {
  public:
    Machine() {
        old0 = MakeImage(dir.Root() / "slot0.bin", "12 34 56 00 01 01", 5);
        old1 = MakeImage(dir.Root() / "slot1.bin", "12 34 56 00 01 03", 6);
        image = MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 02", 9);
        dir.Write("orvikupd.ini", "[fw_update_function]\r\nload_fw=fw.bin\r\n"
                                  "update_orvik_spi_flash_rom=1\r\nDEV 0=1\r\nDEV 1=1\r\n\r\n");
        bench = dir.WriteOutside("bench.json", BenchJson()).string();
        backups = dir.Root() / "backups";
        std::filesystem::create_directory(backups);
    }
    ToolResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--bench", bench});
        return RunTool(dir, args);
    }
    // "/A" with backups; the two backups it kept.
    std::vector<std::filesystem::path> UpdateWithBackups() {
        const ToolResult r = Run({"--headless", "--backup-dir", backups.string(), "/A"});
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        return Files(backups, ".bin");
    }

    ToolDir dir;
    std::string old0, old1, image, bench;
    std::filesystem::path backups;
};

TEST(BackupRestoreE2e, AutoRunKeepsBothOldFlashesAndRestorePutsOneBackByteForByte) {
    Machine m;
    const ToolResult update = m.Run({"--headless", "--backup-dir", m.backups.string(), "--progress",
                                     "--report", "update.json", "/A"});
    ASSERT_EQ(update.exitStatus, 0) << update.out << update.err;
    EXPECT_NE(update.err.find("Dev 0: Backing up 0%\n"), std::string::npos) << update.err;
    EXPECT_LT(update.err.find("Dev 0: Backing up"), update.err.find("Dev 0: Erasing"));
    const auto bins = Files(m.backups, ".bin");
    const auto sidecars = Files(m.backups, ".json");
    ASSERT_EQ(bins.size(), 2u);
    ASSERT_EQ(sidecars.size(), 2u);
    EXPECT_TRUE(std::regex_match(bins[0].filename().string(),
                                 std::regex(R"(03-00-0-20[0-9]{6}T[0-9]{6}\.bin)")))
        << bins[0];
    EXPECT_TRUE(ToolDir::ReadFile(bins[0]) == Padded(m.old0));
    EXPECT_TRUE(ToolDir::ReadFile(bins[1]) == Padded(m.old1));

    const nlohmann::json side = Load(sidecars[1]);
    EXPECT_EQ(side["location"], "04:00.0");
    EXPECT_EQ(side["vendorId"], "0xE1A5");
    EXPECT_EQ(side["deviceId"], "0xC512");
    EXPECT_EQ(side["subsystemVendorId"], "0xD3C0");
    EXPECT_EQ(side["subsystemId"], "0xB7E4");
    EXPECT_EQ(side["jedecId"], "0xEF3011");
    EXPECT_EQ(side["size"], kPartBytes);
    EXPECT_EQ(side["version"], "123456_00_01_03");
    EXPECT_TRUE(std::regex_match(side["time"].get<std::string>(),
                                 std::regex(R"(20\d\d-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    const nlohmann::json updateReport = Load(m.dir.Work() / "update.json");
    EXPECT_EQ(SchemaProblem(m.dir.Work() / "update.json"), "");
    EXPECT_EQ(updateReport["slots"][1]["backup"]["file"], bins[1].string());
    EXPECT_EQ(updateReport["slots"][1]["backup"]["crc32"], side["crc32"]);
    EXPECT_TRUE(Flash(m.dir.Root() / "slot0.bin") == Padded(m.image));

    const ToolResult restore = m.Run({"--restore", bins[0].string(), "--report", "restore.json"});
    EXPECT_EQ(restore.exitStatus, 0) << restore.out << restore.err;
    EXPECT_TRUE(Flash(m.dir.Root() / "slot0.bin") == Padded(m.old0)) << "not byte for byte";
    EXPECT_TRUE(Flash(m.dir.Root() / "slot1.bin") == Padded(m.image)) << "the other controller";
    EXPECT_NE(
        restore.out.find("nimbrelwin: restore of 03:00.0 from " + bins[0].string() + " passed\n"),
        std::string::npos)
        << restore.out;
    EXPECT_NE(restore.out.find("| Update SPI flash ROM pass. [pass]"), std::string::npos)
        << restore.out;
    EXPECT_EQ(SchemaProblem(m.dir.Work() / "restore.json"), "");
    const nlohmann::json r = Load(m.dir.Work() / "restore.json");
    EXPECT_EQ(r["run"], "restore");
    EXPECT_EQ(r["restore"]["file"], bins[0].string());
    EXPECT_EQ(r["restore"]["slot"], 0);
    EXPECT_EQ(r["restore"]["refused"], nullptr);
    EXPECT_EQ(r["slots"][0]["operation"], "restore");
    EXPECT_EQ(r["slots"][0]["status"]["class"], "pass");
    EXPECT_EQ(r["slots"][1]["operation"], "none");
    EXPECT_EQ(r["summary"]["passed"], 1);
}

TEST(BackupRestoreE2e, ControllersSideBySideEachKeepTheirOwnCopy) {
    Machine m;
    const ToolResult r =
        m.Run({"--headless", "--jobs", "2", "--backup-dir", m.backups.string(), "/A"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    const auto bins = Files(m.backups, ".bin");
    ASSERT_EQ(bins.size(), 2u);
    EXPECT_TRUE(ToolDir::ReadFile(bins[0]) == Padded(m.old0));
    EXPECT_TRUE(ToolDir::ReadFile(bins[1]) == Padded(m.old1));
    EXPECT_EQ(Files(m.backups, ".json").size(), 2u);
}

// The sidecar or the bytes spoiled in one way: refused, nothing written, exit status 2.
struct RefusedCase {
    const char* name;
    const char* from; // sidecar text replaced by `to`; empty: one byte of the .bin flipped
    const char* to;
    const char* message;
};

class RestoreRefusedE2e : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RestoreRefusedE2e, NothingIsWritten) {
    const RefusedCase& c = GetParam();
    Machine m;
    const auto bins = m.UpdateWithBackups();
    ASSERT_EQ(bins.size(), 2u);
    std::filesystem::path sidecar = bins[0];
    sidecar.replace_extension(".json");
    if (std::string_view(c.from).empty()) {
        std::string bytes = ToolDir::ReadFile(bins[0]);
        bytes[0x1234] = static_cast<char>(bytes[0x1234] ^ 0x01);
        std::ofstream(bins[0], std::ios::binary | std::ios::trunc) << bytes;
    } else {
        std::string text = ToolDir::ReadFile(sidecar);
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, std::string_view(c.from).size(), c.to);
        std::ofstream(sidecar, std::ios::binary | std::ios::trunc) << text;
    }
    const std::string before0 = Flash(m.dir.Root() / "slot0.bin");
    const std::string before1 = Flash(m.dir.Root() / "slot1.bin");

    const ToolResult r = m.Run({"--restore", bins[0].string(), "--report", "restore.json"});

    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("nimbrelwin: restore refused, nothing written: "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(Flash(m.dir.Root() / "slot0.bin") == before0);
    EXPECT_TRUE(Flash(m.dir.Root() / "slot1.bin") == before1);
    EXPECT_EQ(SchemaProblem(m.dir.Work() / "restore.json"), "");
    EXPECT_NE(Load(m.dir.Work() / "restore.json")["restore"]["refused"], nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreRefusedE2e,
    ::testing::Values(
        RefusedCase{"OntoAnotherController", "03:00.0", "04:00.0",
                    "the controller at 04:00.0 is not the one the backup was taken from "
                    "(subsystem vendor ID 0xD3C0, the backup's 0x0000, subsystem ID 0xB7E4, the "
                    "backup's 0x0000)"},
        RefusedCase{"OtherFlashPart", "0xEF3011", "0xEF3012", "flash JEDEC ID 0xEF3011"},
        RefusedCase{"DamagedBytes", "", "", "the file is damaged"},
        RefusedCase{"WrongSize", "\"size\": 131072", "\"size\": 131073", "holds 131072 bytes"},
        RefusedCase{"BadSidecar", "\"crc32\"", "\"crc\"", "\"crc32\" is missing"}),
    [](const auto& info) { return std::string(info.param.name); });

// With --dry-run a restore is checked as a real one is, and nothing is written: no flash, no
// backup of the flash it would overwrite.
TEST(BackupRestoreE2e, DryRunChecksTheRestoreAndWritesNothing) {
    Machine m;
    const auto bins = m.UpdateWithBackups();
    ASSERT_EQ(bins.size(), 2u);
    const std::string before0 = Flash(m.dir.Root() / "slot0.bin");
    const std::string before1 = Flash(m.dir.Root() / "slot1.bin");

    const ToolResult ok = m.Run({"--restore", bins[0].string(), "--dry-run", "--backup-dir",
                                 m.backups.string(), "--report", "dry.json"});
    EXPECT_EQ(ok.exitStatus, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("Dev 0: would restore " + bins[0].string() +
                          " (W25X10CL, flash 123456_00_01_02)"),
              std::string::npos)
        << ok.out;
    EXPECT_NE(ok.out.find("Dry run: nothing was erased or written; the restore of 03:00.0 would "
                          "go ahead"),
              std::string::npos)
        << ok.out;
    EXPECT_EQ(ok.out.find("passed"), std::string::npos) << ok.out;
    EXPECT_TRUE(Flash(m.dir.Root() / "slot0.bin") == before0);
    EXPECT_TRUE(Flash(m.dir.Root() / "slot1.bin") == before1);
    EXPECT_EQ(Files(m.backups, ".bin").size(), 2u);
    EXPECT_EQ(Files(m.backups, ".json").size(), 2u);
    EXPECT_EQ(SchemaProblem(m.dir.Work() / "dry.json"), "");
    const nlohmann::json r = Load(m.dir.Work() / "dry.json");
    EXPECT_EQ(r["run"], "restore");
    EXPECT_EQ(r["dryRun"], true);
    EXPECT_EQ(r["restore"]["slot"], 0);
    EXPECT_EQ(r["restore"]["refused"], nullptr);
    EXPECT_EQ(r["slots"][0]["dryRun"]["action"], "restore");
    EXPECT_EQ(r["slots"][0]["status"]["code"], 0);
    EXPECT_EQ(r["slots"][0]["attempts"], nullptr);
    EXPECT_EQ(r["slots"][1]["dryRun"]["action"], "none");

    // A restore that would be refused is refused the same way, with status 2.
    std::filesystem::path sidecar = bins[0];
    sidecar.replace_extension(".json");
    std::string text = ToolDir::ReadFile(sidecar);
    text.replace(text.find("0xEF3011"), 8, "0xEF3012");
    std::ofstream(sidecar, std::ios::binary | std::ios::trunc) << text;
    const ToolResult refused =
        m.Run({"--restore", bins[0].string(), "--dry-run", "--report", "dry.json"});
    EXPECT_EQ(refused.exitStatus, 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("nimbrelwin: restore refused, nothing written: "), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.out.find("the restore would be refused"), std::string::npos) << refused.out;
    EXPECT_TRUE(Flash(m.dir.Root() / "slot0.bin") == before0);
    EXPECT_EQ(SchemaProblem(m.dir.Work() / "dry.json"), "");
    const nlohmann::json again = Load(m.dir.Work() / "dry.json");
    EXPECT_NE(again["restore"]["refused"], nullptr);
    EXPECT_EQ(again["slots"][0]["dryRun"]["action"], "none");
}

TEST(BackupRestoreE2e, RerunningAnInterruptedRestoreFinishesIt) {
    Machine m;
    const auto bins = m.UpdateWithBackups();
    ASSERT_EQ(bins.size(), 2u);
    // The first controller's engine dies part way through programming.
    const std::string broken =
        m.dir.WriteOutside("broken.json", BenchJson(R"({"stopAfterTransfers":60000})")).string();
    const ToolResult cut = RunTool(m.dir, {"--bench", broken, "--restore", bins[0].string()});
    EXPECT_EQ(cut.exitStatus, 2) << cut.out << cut.err;
    EXPECT_NE(cut.err.find("nimbrelwin: restore of 03:00.0 failed: Update SPI flash ROM fail."),
              std::string::npos)
        << cut.err;
    const std::string half = Flash(m.dir.Root() / "slot0.bin");
    EXPECT_FALSE(half == Padded(m.old0));
    EXPECT_FALSE(half == Padded(m.image));

    const ToolResult rerun = m.Run({"--restore", bins[0].string()});
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.out << rerun.err;
    EXPECT_TRUE(Flash(m.dir.Root() / "slot0.bin") == Padded(m.old0));
}

struct FolderCase {
    const char* name;
    const char* folder; // under the test's root, or absolute
    const char* message;
};

class BackupFolderE2e : public ::testing::TestWithParam<FolderCase> {};

TEST_P(BackupFolderE2e, AFolderThatCannotTakeBackupsEndsTheRunBeforeAnythingIsDone) {
    Machine m;
    std::ofstream(m.dir.Root() / "a-file") << "x";
    const std::string folder = GetParam().folder[0] == '/'
                                   ? std::string(GetParam().folder)
                                   : (m.dir.Root() / GetParam().folder).string();
    const ToolResult r = m.Run({"--headless", "--backup-dir", folder, "/A"});
    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Flash(m.dir.Root() / "slot0.bin") == Padded(m.old0));
    EXPECT_TRUE(Flash(m.dir.Root() / "slot1.bin") == Padded(m.old1));
    EXPECT_FALSE(std::filesystem::exists(m.dir.Root() / "events.log")) << "the bench was loaded";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackupFolderE2e,
    ::testing::Values(FolderCase{"Missing", "missing", "does not exist or is not a folder"},
                      FolderCase{"AFile", "a-file", "does not exist or is not a folder"},
                      // Not even root can make a file there.
                      FolderCase{"NotWritable", "/proc", "/proc is not writable"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel::test
