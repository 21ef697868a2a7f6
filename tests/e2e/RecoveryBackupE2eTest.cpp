// A backup kept by --backup-dir while a recovery record waits at the controller's location is a
// copy of a flash an update cut short: its sidecar says so, and a restore writes it back only
// when the operator insists with --force.
#include "CutRig.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kAfterTheErase = 60'000;

std::vector<fs::path> Files(const fs::path& dir, std::string_view ext) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ext) {
            files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

nlohmann::json SidecarOf(fs::path bin) {
    bin.replace_extension(".json");
    return nlohmann::json::parse(ToolDir::ReadFile(bin), nullptr, false);
}

TEST(RecoveryBackupE2e, ACopyOfACutFlashSaysSoAndIsRestoredOnlyWithForce) {
    CutRig rig;
    ASSERT_EQ(rig.Run(kAfterTheErase).exitStatus, kPowerCutStatus);
    ASSERT_TRUE(AllErased(rig.Flash()));
    ASSERT_TRUE(rig.HasRecord());
    const fs::path backups = rig.Root() / "backups";
    fs::create_directory(backups);

    const ToolResult rerun = rig.Run(std::nullopt, {}, {"--backup-dir", backups.string(), "/A"});

    ASSERT_EQ(rerun.exitStatus, 0) << rerun.out << rerun.err;
    EXPECT_TRUE(rig.Flash() == rig.Expected());
    const std::vector<fs::path> bins = Files(backups, ".bin");
    ASSERT_EQ(bins.size(), 1u);
    EXPECT_TRUE(AllErased(ToolDir::ReadFile(bins[0]))) << "the copy is of the cut flash";
    const nlohmann::json side = SidecarOf(bins[0]);
    EXPECT_EQ(side["incomplete"], true) << side.dump();
    const std::string reason = side.value("incompleteReason", "");
    EXPECT_NE(reason.find("an earlier update of this controller was cut short"), std::string::npos)
        << reason;
    EXPECT_NE(reason.find(rig.RecordPath().string()), std::string::npos) << reason;
    EXPECT_EQ(SchemaProblem(rig.Root() / "report.json"), "");
    const nlohmann::json kept = rig.Report()["slots"][0]["backup"];
    EXPECT_EQ(kept["incomplete"], true) << kept.dump();
    EXPECT_EQ(kept["incompleteReason"], reason);

    // Without --force nothing is written, and the message says how to insist; a dry run of the
    // restore refuses it the same way.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--restore", bins[0].string()},
          std::vector<std::string>{"--restore", bins[0].string(), "--dry-run"}}) {
        const ToolResult refused = rig.Run(std::nullopt, {}, args);
        EXPECT_EQ(refused.exitStatus, 2) << args.back() << refused.out << refused.err;
        EXPECT_NE(refused.err.find("nimbrelwin: restore refused, nothing written: the backup " +
                                   bins[0].string() + " is incomplete (" + reason +
                                   "); give --force to write it all the same"),
                  std::string::npos)
            << refused.err;
        EXPECT_TRUE(rig.Flash() == rig.Expected()) << args.back();
        EXPECT_EQ(SchemaProblem(rig.Root() / "report.json"), "");
        EXPECT_NE(rig.Report()["restore"]["refused"], nullptr) << args.back();
    }

    const ToolResult forced = rig.Run(std::nullopt, {}, {"--restore", bins[0].string(), "--force"});
    EXPECT_EQ(forced.exitStatus, 0) << forced.out << forced.err;
    EXPECT_NE(forced.err.find("nimbrelwin: --force: writing the incomplete backup " +
                              bins[0].string() + " (" + reason + ")\n"),
              std::string::npos)
        << forced.err;
    EXPECT_TRUE(AllErased(rig.Flash())) << "the operator asked for the cut flash back";
    EXPECT_EQ(rig.Report()["restore"]["refused"], nullptr);
}

// A copy taken where no record waits is whole: it says so, and restores without --force.
TEST(RecoveryBackupE2e, ACopyOfAWholeFlashIsNotMarked) {
    CutRig rig;
    const fs::path backups = rig.Root() / "backups";
    fs::create_directory(backups);
    ASSERT_EQ(rig.Run(std::nullopt, {}, {"--backup-dir", backups.string(), "/A"}).exitStatus, 0);
    const std::vector<fs::path> bins = Files(backups, ".bin");
    ASSERT_EQ(bins.size(), 1u);
    const nlohmann::json side = SidecarOf(bins[0]);
    EXPECT_EQ(side["incomplete"], false) << side.dump();
    EXPECT_FALSE(side.contains("incompleteReason")) << side.dump();
    EXPECT_EQ(rig.Report()["slots"][0]["backup"]["incomplete"], false);

    const ToolResult restore = rig.Run(std::nullopt, {}, {"--restore", bins[0].string()});
    EXPECT_EQ(restore.exitStatus, 0) << restore.out << restore.err;
    EXPECT_TRUE(rig.Flash().substr(0, rig.Old().size()) == rig.Old());
}

} // namespace
} // namespace nimbrel::test
