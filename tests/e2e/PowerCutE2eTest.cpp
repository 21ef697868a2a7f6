// Power cut in the middle of "/A" with both tables kept, then the machine back and "/A" again:
// the controller must end with the new firmware and its own old tables, whatever the moment.
#include "CutRig.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

// Where in the run a cut falls: the K to cut at, found against the flash's state.
struct CutCase {
    const char* name;
    std::function<std::uint64_t(const CutRig&)> cutPoint;
    std::function<void(const CutRig&, const std::string& flashAfterCut)> checkCut;
};

// The chip erase blanks the whole part at once: the first cut that finds the old contents
// changed finds the flash erased.
std::uint64_t ErasedAt(const CutRig& rig) {
    const std::string old = rig.Flash();
    return rig.FirstCut(1, kBeyondAnyRun, [&](const std::string& flash) { return flash != old; });
}

std::uint64_t ProgrammedAt(const CutRig& rig, std::uint32_t from, std::uint32_t to) {
    const std::string want = rig.Expected().substr(from, to - from);
    return rig.FirstCutAfter(ErasedAt(rig), [&](const std::string& flash) {
        return flash.substr(from, to - from) == want;
    });
}

const CutCase kCases[] = {
    {"BeforeTheErase", [](const CutRig& rig) { return ErasedAt(rig) - 1; },
     [](const CutRig& rig, const std::string& flash) {
         EXPECT_EQ(flash.substr(0, rig.Old().size()), rig.Old());
     }},
    {"RightAfterTheErase", ErasedAt,
     [](const CutRig&, const std::string& flash) { EXPECT_TRUE(AllErased(flash)); }},
    {"MidProgramBeforeTheConfigTable",
     [](const CutRig& rig) { return ProgrammedAt(rig, 0x100, 0x200); },
     [](const CutRig& rig, const std::string& flash) {
         EXPECT_EQ(flash.substr(0x100, 0x100), rig.Image().substr(0x100, 0x100));
         EXPECT_TRUE(AllErased(flash.substr(kConfig, kConfigLength)));
     }},
    {"MidRecordTable",
     [](const CutRig& rig) { return ProgrammedAt(rig, kRecord, kRecord + 0x800); },
     [](const CutRig& rig, const std::string& flash) {
         EXPECT_EQ(flash.substr(kRecord, 0x800), rig.Old().substr(kRecord, 0x800));
         EXPECT_TRUE(AllErased(flash.substr(kRecord + 0xF00, 0x100)));
     }},
    // The program has ended a hundred transfers before: the read-back is under way.
    {"MidVerify", [](const CutRig& rig) { return ProgrammedAt(rig, 0, kPartBytes) + 100; },
     [](const CutRig& rig, const std::string& flash) { EXPECT_EQ(flash, rig.Expected()); }},
};

class PowerCutE2e : public ::testing::TestWithParam<CutCase> {};

TEST_P(PowerCutE2e, TheRerunEndsWithTheNewFirmwareAndTheOldTables) {
    const CutCase& c = GetParam();
    CutRig rig;
    const std::uint64_t k = c.cutPoint(rig);

    const ToolResult cut = rig.Run(k);
    ASSERT_EQ(cut.exitStatus, kPowerCutStatus) << cut.out << cut.err;
    // The power failed: the journal's last word is the cut, nothing was written after it.
    const std::string journal = rig.Journal();
    EXPECT_TRUE(journal.ends_with("power-cut " + std::to_string(k) + "\n")) << journal;
    EXPECT_EQ(cut.out.find("OrvikFWUpgrage"), std::string::npos) << cut.out;
    EXPECT_TRUE(rig.HasRecord());
    c.checkCut(rig, rig.Flash());

    const ToolResult rerun = rig.Run(std::nullopt);
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.out << rerun.err;
    EXPECT_NE(rerun.out.find("| Update SPI flash ROM pass. [pass]"), std::string::npos)
        << rerun.out;
    EXPECT_EQ(rig.Flash(), rig.Expected());
    EXPECT_FALSE(rig.HasRecord());
}

INSTANTIATE_TEST_SUITE_P(CutPoints, PowerCutE2e, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PowerCutRecoveryE2e, TablesTakenFromTheRecordAreSaidOnceAndReported) {
    CutRig rig;
    const std::uint64_t k = ErasedAt(rig);
    ASSERT_EQ(rig.Run(k).exitStatus, kPowerCutStatus);

    const ToolResult rerun = rig.Run(std::nullopt);
    ASSERT_EQ(rerun.exitStatus, 0) << rerun.out << rerun.err;
    const std::string said = "customer configuration table and firmware record table taken from "
                             "the recovery record";
    const std::size_t at = rerun.err.find(said);
    EXPECT_NE(at, std::string::npos) << rerun.err;
    EXPECT_EQ(rerun.err.find(said, at + 1), std::string::npos) << rerun.err;
    const nlohmann::json slot = rig.Report()["slots"][0];
    EXPECT_EQ(slot["recovery"]["tablesFromRecord"],
              (nlohmann::json{"customerConfiguration", "firmwareRecord"}));
    EXPECT_EQ(slot["status"]["code"], 10);

    // A run that found nothing to recover says nothing and reports no recovery.
    rig.Reset();
    const ToolResult plain = rig.Run(std::nullopt);
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    EXPECT_EQ(plain.err.find("recovery"), std::string::npos) << plain.err;
    EXPECT_FALSE(rig.Report()["slots"][0].contains("recovery"));
    EXPECT_EQ(rig.Flash(), rig.Expected());
}

TEST(PowerCutRecoveryE2e, ASecondCutDuringTheRecoveryRunLosesNothing) {
    CutRig rig;
    const std::uint64_t erased = ErasedAt(rig);
    ASSERT_EQ(rig.Run(erased).exitStatus, kPowerCutStatus);
    // The recovery run is cut in its turn, a little into its programming.
    const ToolResult second = rig.Run(erased + 2000);
    ASSERT_EQ(second.exitStatus, kPowerCutStatus) << second.out << second.err;
    EXPECT_NE(rig.Flash(), rig.Expected());
    EXPECT_TRUE(rig.HasRecord());

    const ToolResult third = rig.Run(std::nullopt);
    EXPECT_EQ(third.exitStatus, 0) << third.out << third.err;
    EXPECT_EQ(rig.Flash(), rig.Expected());
    EXPECT_FALSE(rig.HasRecord());
}

// Other operations leave the record alone and say so; "/L" matches the version the record
// keeps, not the blank flash's "None".
TEST(PowerCutRecoveryE2e, RecordsOutliveOtherOperationsAndAnswerTheVersionRestriction) {
    CutRig rig;
    ASSERT_EQ(rig.Run(ErasedAt(rig)).exitStatus, kPowerCutStatus);

    rig.Settings("[fw_update_function]\r\nerase_all_content_of_spi_flash_rom_only=1\r\n"
                 "update_orvik_spi_flash_rom=0\r\nDEV 0=1\r\n\r\n");
    const ToolResult erase = rig.Run(std::nullopt);
    EXPECT_EQ(erase.exitStatus, 0) << erase.out << erase.err;
    EXPECT_NE(erase.err.find("1 recovery record(s) in "), std::string::npos) << erase.err;
    EXPECT_NE(erase.err.find(" left alone"), std::string::npos) << erase.err;
    EXPECT_TRUE(rig.HasRecord());

    rig.Settings("[fw_update_function]\r\nload_fw=fw.bin\r\nupdate_orvik_spi_flash_rom=1\r\n"
                 "don't_update_customer_configuration_table=1\r\n"
                 "don't_update_firmware_record_table=1\r\nDEV 0=1\r\n\r\n");
    // The image's version is not what the board had: nothing is done.
    const ToolResult other = rig.Run(std::nullopt, {}, {"/A", "/L", "123456_00_01_02"});
    EXPECT_NE(other.out.find("| No operations."), std::string::npos) << other.out;
    EXPECT_TRUE(rig.HasRecord());

    const ToolResult same = rig.Run(std::nullopt, {}, {"/A", "/L", "123456_00_01_01"});
    EXPECT_EQ(same.exitStatus, 0) << same.out << same.err;
    EXPECT_EQ(rig.Flash(), rig.Expected());
    EXPECT_FALSE(rig.HasRecord());
}

// An engine that dies after its erase fails the slot; repaired, the same "/A" again brings
// both tables back instead of writing the blank flash's.
TEST(PowerCutRecoveryE2e, AnEngineThatDiedAfterTheEraseLosesNoTable) {
    CutRig rig;
    const ToolResult failed = rig.Run(std::nullopt, R"({"stopAfterTransfers":60000})");
    EXPECT_EQ(failed.exitStatus, 2) << failed.out << failed.err;
    EXPECT_NE(failed.out.find("| Update SPI flash ROM fail. [fail]"), std::string::npos)
        << failed.out;
    EXPECT_TRUE(AllErased(rig.Flash()));
    EXPECT_TRUE(rig.HasRecord());

    const ToolResult repaired = rig.Run(std::nullopt);
    EXPECT_EQ(repaired.exitStatus, 0) << repaired.out << repaired.err;
    EXPECT_EQ(rig.Flash(), rig.Expected());
    EXPECT_FALSE(rig.HasRecord());
}

// A board whose update broke off after the image was programmed, before it was verified, reads
// the new version, yet its record is pending: a dry run must not call it current (a playbook
// would then leave it unfinished), and it writes nothing: no flash, no backup, no record.
TEST(PowerCutRecoveryE2e, ADryRunNeverCallsACutShortUpdateCurrentAndWritesNothing) {
    CutRig rig;
    ASSERT_EQ(rig.Run(std::nullopt, R"({"stopAfterTransfers":60000})").exitStatus, 2);
    ASSERT_TRUE(rig.HasRecord());
    rig.SetFlash(rig.Image());
    const std::filesystem::path record = rig.Root() / "recovery" / "03-00-0.json";
    const std::string recordBefore = ToolDir::ReadFile(record);
    const std::string flashBefore = rig.Flash();
    const std::filesystem::path backups = rig.Root() / "backups";
    std::filesystem::create_directory(backups);

    const ToolResult dry =
        rig.Run(std::nullopt, {}, {"--dry-run", "--backup-dir", backups.string(), "/A"});

    EXPECT_EQ(dry.exitStatus, 0) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("Dev 0: would update (W25X10CL, flash 123456_00_01_02, image "
                           "123456_00_01_02): an earlier update of this controller was cut short"),
              std::string::npos)
        << dry.out;
    EXPECT_EQ(dry.out.find("already current"), std::string::npos) << dry.out;
    EXPECT_EQ(rig.Flash(), flashBefore);
    EXPECT_EQ(ToolDir::ReadFile(record), recordBefore);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rig.Root() / "recovery"),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_TRUE(std::filesystem::is_empty(backups));
    const nlohmann::json report = rig.Report();
    EXPECT_EQ(report["dryRun"], true);
    EXPECT_EQ(report["slots"][0]["flashVersion"], "123456_00_01_02");
    EXPECT_EQ(report["slots"][0]["alreadyCurrent"], false);
    EXPECT_EQ(report["slots"][0]["dryRun"]["wouldRun"], true);

    // Without the record the same flash is current.
    std::filesystem::remove(record);
    const ToolResult plain = rig.Run(std::nullopt, {}, {"--dry-run", "/A"});
    EXPECT_EQ(plain.exitStatus, 0) << plain.out << plain.err;
    EXPECT_NE(plain.out.find(", already current)"), std::string::npos) << plain.out;
    EXPECT_EQ(rig.Report()["slots"][0]["alreadyCurrent"], true);
}

} // namespace
} // namespace nimbrel::test
