// A dry run calls a controller "already current" only when its flash holds the image's
// version in a whole, valid image, no recovery record waits at its location, and the run
// could keep its records; otherwise it says why not, and a run that would fail fails it.
#include "CutRig.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace nimbrel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kAfterTheErase = 60'000;
constexpr std::uint32_t kProgrammedUpTo = 0xE700; // of the 64 KB image

const std::string kKeepNone = "[fw_update_function]\r\nload_fw=fw.bin\r\n"
                              "update_orvik_spi_flash_rom=1\r\nDEV 0=1\r\n\r\n";

// A cut late in the programming: the flash reads the new version, but the image's end is
// still erased. Found on the rig (which keeps both tables: the same transfers either way).
std::uint64_t LateInTheProgramming(const CutRig& rig) {
    const std::string want = rig.Expected().substr(0, kProgrammedUpTo);
    return rig.FirstCutAfter(kAfterTheErase, [&](const std::string& flash) {
        return flash.substr(0, kProgrammedUpTo) == want;
    });
}

ToolResult DryRun(const CutRig& rig) {
    return rig.Run(std::nullopt, {}, {"--dry-run", "/A"});
}

TEST(RecoveryDryRunE2e, AFlashCutShortWithoutARecordIsNotCurrent) {
    CutRig rig;
    const std::uint64_t k = LateInTheProgramming(rig);
    rig.Settings(kKeepNone);
    ASSERT_EQ(rig.Run(k).exitStatus, 137);
    ASSERT_FALSE(rig.HasRecord());
    ASSERT_NE(rig.Flash().substr(0, 0x10000), rig.Image());

    const ToolResult dry = DryRun(rig);

    EXPECT_EQ(dry.exitStatus, 0) << dry.out << dry.err;
    EXPECT_EQ(dry.out.find("already current"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("the flash reads the image's version but holds no whole, valid image"),
              std::string::npos)
        << dry.out;
    const nlohmann::json slot = rig.Report()["slots"][0];
    // The test means something only if the cut flash reads the image's version.
    EXPECT_EQ(slot["flashVersion"], "123456_00_01_02");
    EXPECT_EQ(slot["alreadyCurrent"], false);
    EXPECT_EQ(slot["dryRun"]["canRun"], true);

    // The update itself makes it current.
    ASSERT_EQ(rig.Run(std::nullopt).exitStatus, 0);
    const ToolResult after = DryRun(rig);
    EXPECT_NE(after.out.find(", already current)"), std::string::npos) << after.out;
    EXPECT_EQ(rig.Report()["slots"][0]["alreadyCurrent"], true);
}

// A record the run would refuse on a flash that is not whole: the run fails, so the dry run
// says it cannot update, and never calls the board current.
TEST(RecoveryDryRunE2e, ARefusedRecordOnACutFlashIsARunThatWouldFail) {
    CutRig rig;
    const std::uint64_t k = LateInTheProgramming(rig);
    ASSERT_EQ(rig.Run(k).exitStatus, 137);
    ASSERT_TRUE(rig.HasRecord());
    ::chmod(rig.RecordPath().c_str(), 0660);

    const ToolResult dry = DryRun(rig);

    EXPECT_EQ(dry.exitStatus, 2) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("Dev 0: cannot update: recovery record ignored: "), std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("the flash holds no valid image"), std::string::npos) << dry.out;
    const nlohmann::json slot = rig.Report()["slots"][0];
    EXPECT_EQ(slot["flashVersion"], "123456_00_01_02");
    EXPECT_EQ(slot["alreadyCurrent"], false);
    EXPECT_EQ(slot["dryRun"]["canRun"], false);
    // The real run agrees.
    EXPECT_EQ(rig.Run(std::nullopt).exitStatus, 2);
}

// A recovery folder others may write fails every update that keeps a table; the dry run says
// so instead of promising a run that cannot be done.
TEST(RecoveryDryRunE2e, ARecoveryFolderTheRunWouldRefuseFailsTheDryRun) {
    CutRig rig;
    const fs::path folder = rig.Root() / "recovery";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0770);

    const ToolResult dry = DryRun(rig);

    EXPECT_EQ(dry.exitStatus, 2) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("Dev 0: cannot update: the recovery folder cannot be used: "),
              std::string::npos)
        << dry.out;
    EXPECT_EQ(rig.Report()["slots"][0]["dryRun"]["canRun"], false);
    const ToolResult real = rig.Run(std::nullopt);
    EXPECT_EQ(real.exitStatus, 2) << real.out << real.err;
    EXPECT_EQ(rig.Flash().substr(0, rig.Old().size()), rig.Old());
}

} // namespace
} // namespace nimbrel::test
