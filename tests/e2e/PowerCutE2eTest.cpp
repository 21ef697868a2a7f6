// Power cut in the middle of "/A" with both tables kept, then the machine back and "/A" again:
// the controller must end with the new firmware and its own old tables, whatever the moment.
#include "RunTool.h"
#include "ToolInputs.h"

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

constexpr std::uint32_t kPartBytes = 128 * 1024; // W25X10CL
constexpr std::uint32_t kConfig = 0x300, kConfigLength = 0x100;
constexpr std::uint32_t kRecord = 0x1000, kRecordLength = 0x1000;
constexpr int kPowerCutStatus = 137;
// More SPI transfers than a whole run of one controller takes.
constexpr std::uint64_t kBeyondAnyRun = 400'000;

bool AllErased(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\xFF'; });
}

// One controller whose flash (persisted beside the bench) holds an old image with its own
// tables; "/A" with a new image keeps both tables.
class CutRig {
  public:
    CutRig() {
        old_ = MakeImage(dir_.Root() / "old.bin", "12 34 56 00 01 01", 5);
        image_ = MakeImage(dir_.Work() / "fw.bin", "12 34 56 00 01 02", 9);
        EXPECT_NE(old_.substr(kConfig, kConfigLength), image_.substr(kConfig, kConfigLength));
        EXPECT_NE(old_.substr(kRecord, kRecordLength), image_.substr(kRecord, kRecordLength));
        expected_ = image_;
        expected_.resize(kPartBytes, '\xFF');
        expected_.replace(kConfig, kConfigLength, old_.substr(kConfig, kConfigLength));
        expected_.replace(kRecord, kRecordLength, old_.substr(kRecord, kRecordLength));
        Reset();
    }

    // The machine as it was before any run: the old flash, no records, no journal.
    void Reset() const {
        dir_.WriteOutside("slot0.bin", old_);
        std::filesystem::remove_all(dir_.Root() / "recovery");
        std::filesystem::remove(dir_.Root() / "events.log");
        dir_.Write("orvikupd.ini",
                   "[fw_update_function]\r\nload_fw=fw.bin\r\nupdate_orvik_spi_flash_rom=1\r\n"
                   "don't_update_customer_configuration_table=1\r\n"
                   "don't_update_firmware_record_table=1\r\nDEV 0=1\r\n\r\n");
    }

    ToolResult Run(std::optional<std::uint64_t> cutAfter, std::string_view transfer = {},
                   const std::vector<std::string>& switches = {"/A"}) const {
        std::string bench = R"({"journal":"events.log",)";
        if (cutAfter) {
            bench += R"("powerCut":{"afterTransfers":)" + std::to_string(*cutAfter) + "},";
        }
        bench += R"("devices":[{"location":"03:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)"
                 R"("subsystemVendorId":"0xD3C0","subsystemId":"0xB7E4",)"
                 R"("configVersion":"fromFlash",)";
        if (!transfer.empty()) {
            bench += R"("transfer":)" + std::string(transfer) + ",";
        }
        bench += R"("flash":{"part":"W25X10CL","content":{"file":"slot0.bin","persist":true}}}]})";
        const std::string file = dir_.WriteOutside("bench.json", bench).string();
        std::vector<std::string> args{
            "--headless", "--jobs",       "1",        "--bench",
            file,         "--answer=yes", "--report", (dir_.Root() / "report.json").string()};
        args.insert(args.end(), switches.begin(), switches.end());
        return RunTool(dir_, args);
    }

    std::string Flash() const {
        std::string flash = ToolDir::ReadFile(dir_.Root() / "slot0.bin");
        flash.resize(kPartBytes, '\xFF');
        return flash;
    }
    void SetFlash(const std::string& bytes) const { dir_.WriteOutside("slot0.bin", bytes); }
    void Settings(const std::string& text) const { dir_.Write("orvikupd.ini", text); }
    std::filesystem::path Root() const { return dir_.Root(); }
    std::string Journal() const { return ToolDir::ReadFile(dir_.Root() / "events.log"); }
    bool HasRecord() const {
        return std::filesystem::exists(dir_.Root() / "recovery" / "03-00-0.json");
    }
    nlohmann::json Report() const {
        return nlohmann::json::parse(ToolDir::ReadFile(dir_.Root() / "report.json"));
    }

    // The smallest K in [low, high] after whose cut the flash satisfies holds, for a condition
    // that once true stays true for the rest of the run (a run that ended before its K-th
    // transfer counts as past every point), so the answer is found by halving.
    std::uint64_t FirstCut(std::uint64_t low, std::uint64_t high,
                           const std::function<bool(const std::string&)>& holds) const {
        while (low < high) {
            const std::uint64_t mid = low + (high - low) / 2;
            Reset();
            const ToolResult r = Run(mid);
            if (r.exitStatus != kPowerCutStatus || holds(Flash())) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        Reset();
        return low;
    }

    // The same, searched forward from a point known to be before it: steps that double, then
    // halving inside the last step. Cheaper when the point lies close after `from`.
    std::uint64_t FirstCutAfter(std::uint64_t from,
                                const std::function<bool(const std::string&)>& holds) const {
        std::uint64_t step = 256;
        std::uint64_t low = from;
        for (;;) {
            const std::uint64_t probe = std::min(from + step, kBeyondAnyRun);
            Reset();
            const ToolResult r = Run(probe);
            if (r.exitStatus != kPowerCutStatus || holds(Flash()) || probe == kBeyondAnyRun) {
                return FirstCut(low, probe, holds);
            }
            low = probe + 1;
            step *= 2;
        }
    }

    const std::string& Old() const { return old_; }
    const std::string& Image() const { return image_; }
    const std::string& Expected() const { return expected_; }

  private:
    ToolDir dir_;
    std::string old_, image_, expected_;
};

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
