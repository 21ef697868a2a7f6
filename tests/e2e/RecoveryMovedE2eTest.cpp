// A board cut after its erase that comes back at another location: its record waits at the
// old one. The program never guesses which board a record belongs to; it says the record
// waits, fails the blank board instead of writing blank tables, and uses the record once the
// operator has renamed it to the new location.
#include "CutRig.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace nimbrel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kAfterTheErase = 60'000;

TEST(RecoveryMovedE2e, ABlankBoardBesideAWaitingRecordOfItsIdsFailsUntilTheRecordIsRenamed) {
    CutRig rig;
    ASSERT_EQ(rig.Run(kAfterTheErase).exitStatus, 137);
    ASSERT_TRUE(AllErased(rig.Flash()));
    ASSERT_TRUE(rig.HasRecord());
    rig.MoveTo("05:00.0");

    // The dry run tells the same: the run would fail.
    const ToolResult dry = rig.Run(std::nullopt, {}, {"--dry-run", "/A"});
    EXPECT_EQ(dry.exitStatus, 2) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("Dev 0: cannot update: the flash holds no valid image, and the "
                           "recovery record for 03:00.0 waits for a board with the same IDs"),
              std::string::npos)
        << dry.out;

    const ToolResult moved = rig.Run(std::nullopt);

    EXPECT_EQ(moved.exitStatus, 2) << moved.out << moved.err;
    EXPECT_NE(moved.out.find("| Update SPI flash ROM fail. [fail]"), std::string::npos)
        << moved.out;
    const std::string waits = "recovery record for 03:00.0 waits: no such controller now (" +
                              rig.RecordPath().string() + ")";
    EXPECT_NE(moved.err.find(waits), std::string::npos) << moved.err;
    EXPECT_NE(moved.err.find("05:00.0: the flash holds no valid image, and recovery record " +
                             rig.RecordPath().string() +
                             " waits for a board with the same IDs at 03:00.0"),
              std::string::npos)
        << moved.err;
    EXPECT_NE(moved.err.find("rename the record to 05-00-0.json and set its location to 05:00.0"),
              std::string::npos)
        << moved.err;
    EXPECT_TRUE(AllErased(rig.Flash()));
    EXPECT_TRUE(rig.HasRecord());
    const nlohmann::json report = rig.Report();
    EXPECT_EQ(report["recoveryWaiting"], nlohmann::json::array({waits}));
    EXPECT_EQ(report["slots"][0]["status"]["code"], 9);
    ASSERT_TRUE(report["slots"][0].contains("recovery")) << report.dump();
    EXPECT_FALSE(report["slots"][0]["recovery"]["notices"].empty());

    // The operator knows the board moved: the record goes to the new location's name, with
    // that location inside.
    nlohmann::ordered_json record =
        nlohmann::ordered_json::parse(ToolDir::ReadFile(rig.RecordPath()));
    record["location"] = "05:00.0";
    const fs::path renamed = rig.RecordPath().parent_path() / "05-00-0.json";
    std::ofstream(renamed) << record.dump(2) << '\n';
    fs::permissions(renamed, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(rig.RecordPath());

    const ToolResult recovered = rig.Run(std::nullopt);
    EXPECT_EQ(recovered.exitStatus, 0) << recovered.out << recovered.err;
    EXPECT_EQ(rig.Flash(), rig.Expected());
    EXPECT_FALSE(fs::exists(renamed));
    EXPECT_EQ(recovered.err.find("waits"), std::string::npos) << recovered.err;
    EXPECT_FALSE(rig.Report().contains("recoveryWaiting"));
}

// A board whose flash still holds a valid image loses nothing: it is updated with its own
// tables, and the waiting record is only said.
TEST(RecoveryMovedE2e, AWaitingRecordDoesNotStopABoardWithAValidImage) {
    CutRig rig;
    ASSERT_EQ(rig.Run(kAfterTheErase).exitStatus, 137);
    rig.SetFlash(rig.Old());
    rig.MoveTo("05:00.0");

    const ToolResult run = rig.Run(std::nullopt);

    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(rig.Flash(), rig.Expected());
    EXPECT_NE(run.err.find("recovery record for 03:00.0 waits: no such controller now"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(rig.HasRecord());
}

// Under "/L" a board whose update was cut is matched against the version its record keeps,
// and a dry run's skip line says which version that was.
TEST(RecoveryVersionE2e, ADryRunSkipNamesTheVersionTheRecordKeeps) {
    CutRig rig;
    ASSERT_EQ(rig.Run(kAfterTheErase).exitStatus, 137);

    const ToolResult dry = rig.Run(std::nullopt, {}, {"--dry-run", "/A", "/L", "123456_00_01_02"});

    EXPECT_EQ(dry.exitStatus, 0) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("Dev 0: skipped, flash version does not match \"/L\" 123456000102 "
                           "(matched against 123456_00_01_01, the version its recovery record "
                           "keeps)"),
              std::string::npos)
        << dry.out;
}

// The real run's skip says the same, on standard error, and leaves the record for a run
// that matches.
TEST(RecoveryVersionE2e, ARealRunSkipNamesTheVersionTheRecordKeeps) {
    CutRig rig;
    ASSERT_EQ(rig.Run(kAfterTheErase).exitStatus, 137);

    const ToolResult run = rig.Run(std::nullopt, {}, {"/A", "/L", "123456_00_01_02"});

    EXPECT_NE(run.err.find("nimbrelwin: Dev 0: skipped, flash version does not match \"/L\" "
                           "123456000102 (matched against 123456_00_01_01, the version its "
                           "recovery record keeps; the flash reads None)\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("| No operations."), std::string::npos) << run.out;
    EXPECT_TRUE(AllErased(rig.Flash()));
    EXPECT_TRUE(rig.HasRecord());
}

} // namespace
} // namespace nimbrel::test
