// A power cut after the chip erase leaves the kept tables only in the recovery record. Whatever
// happens to that record afterwards, the rerun must never write the blank chip's tables and
// call it a pass.
#include "CutRig.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel::test {
namespace {

namespace fs = std::filesystem;

// After the chip erase, before the first page is programmed.
constexpr std::uint64_t kAfterTheErase = 60'000;

std::string Replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

void Rewrite(const fs::path& file, const std::function<std::string(std::string)>& change) {
    const std::string text = ToolDir::ReadFile(file);
    fs::remove(file);
    std::ofstream(file, std::ios::binary) << change(text);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

// The record's hex of one table cut to `bytes` bytes.
std::string TableCut(std::string text, std::string_view table, std::size_t bytes) {
    nlohmann::ordered_json record = nlohmann::ordered_json::parse(text);
    std::string& hex = record["tables"][std::string(table)]["bytes"].get_ref<std::string&>();
    hex.resize(bytes * 2);
    // As a record of a version without CRCs: refused for its length, not its CRC.
    record.erase("crc32");
    return record.dump(2) + "\n";
}

std::size_t AsideCount(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        n += entry.path().filename().string().find(".aside-") != std::string::npos ? 1 : 0;
    }
    return n;
}

// Cut after the erase: the flash is blank and its tables live in the record alone.
void CutAfterTheErase(const CutRig& rig) {
    const ToolResult cut = rig.Run(kAfterTheErase);
    ASSERT_EQ(cut.exitStatus, 137) << cut.out << cut.err;
    ASSERT_TRUE(AllErased(rig.Flash()));
    ASSERT_TRUE(rig.HasRecord());
}

struct RefusedCase {
    const char* name;
    std::function<void(const fs::path& record)> spoil;
    const char* why; // what the rerun says about the record
};

const RefusedCase kRefused[] = {
    {"GroupWritable", [](const fs::path& r) { ::chmod(r.c_str(), 0660); },
     "may be written by others"},
    {"AnotherOwner", [](const fs::path& r) { ASSERT_EQ(::chown(r.c_str(), 65534, 65534), 0); },
     "not owned by the running user"},
    {"Link",
     [](const fs::path& r) {
         fs::rename(r, r.parent_path() / "kept-elsewhere");
         fs::create_symlink("kept-elsewhere", r);
     },
     "is a link"},
    {"Truncated",
     [](const fs::path& r) { Rewrite(r, [](std::string t) { return t.substr(0, t.size() / 2); }); },
     "does not parse"},
    {"Garbled", [](const fs::path& r) { Rewrite(r, [](std::string t) { return "x" + t; }); },
     "does not parse"},
    {"AnotherFormatVersion",
     [](const fs::path& r) {
         Rewrite(r, [](std::string t) {
             return Replaced(t, "\"formatVersion\": 1", "\"formatVersion\": 2");
         });
     },
     "does not parse"},
    {"Fifo",
     [](const fs::path& r) {
         fs::remove(r);
         ASSERT_EQ(::mkfifo(r.c_str(), 0600), 0);
     },
     "is not a regular file"},
    {"Folder",
     [](const fs::path& r) {
         fs::remove(r);
         fs::create_directory(r);
     },
     "is not a regular file"},
    {"AnotherSubsystem",
     [](const fs::path& r) {
         Rewrite(r, [](std::string t) {
             // A record without a CRC, as older versions wrote: refused for its board.
             nlohmann::ordered_json record = nlohmann::ordered_json::parse(t);
             record["subsystemId"] = "0xB7E5";
             record.erase("crc32");
             return record.dump(2) + "\n";
         });
     },
     "belongs to another board"},
    {"AChangedTableByte",
     [](const fs::path& r) {
         Rewrite(r, [](std::string t) {
             nlohmann::ordered_json record = nlohmann::ordered_json::parse(t);
             std::string& hex = record["tables"]["firmwareRecord"]["bytes"].get_ref<std::string&>();
             hex[10] = hex[10] == '0' ? '1' : '0';
             return record.dump(2) + "\n";
         });
     },
     "its CRC-32 does not match its content"},
    {"ShortCustomerConfiguration",
     [](const fs::path& r) {
         Rewrite(r, [](std::string t) { return TableCut(t, "customerConfiguration", 0x80); });
     },
     "its customer configuration table holds 128 bytes where this run keeps 256"},
};

class RefusedRecordE2e : public ::testing::TestWithParam<RefusedCase> {};

// The slot fails before anything is erased or written, names the record and why, and leaves
// the record where it is.
TEST_P(RefusedRecordE2e, FailsTheSlotAndLeavesTheRecordInPlace) {
    const RefusedCase& c = GetParam();
    CutRig rig;
    CutAfterTheErase(rig);
    c.spoil(rig.RecordPath());
    const fs::file_status before = fs::symlink_status(rig.RecordPath());

    const ToolResult rerun = rig.Run(std::nullopt);

    EXPECT_EQ(rerun.exitStatus, 2) << rerun.out << rerun.err;
    EXPECT_NE(rerun.out.find("| Update SPI flash ROM fail. [fail]"), std::string::npos)
        << rerun.out;
    EXPECT_NE(rerun.err.find(c.why), std::string::npos) << rerun.err;
    EXPECT_NE(rerun.err.find(rig.RecordPath().string()), std::string::npos) << rerun.err;
    EXPECT_NE(rerun.err.find("nothing was erased"), std::string::npos) << rerun.err;
    EXPECT_TRUE(AllErased(rig.Flash()));
    EXPECT_EQ(fs::symlink_status(rig.RecordPath()).type(), before.type());
    EXPECT_EQ(AsideCount(rig.Root() / "recovery"), 0u);
    const nlohmann::json slot = rig.Report()["slots"][0];
    EXPECT_EQ(slot["status"]["code"], 9);
    ASSERT_TRUE(slot.contains("recovery")) << slot.dump();
    EXPECT_EQ(slot["recovery"]["tablesFromRecord"], nlohmann::json::array());
    EXPECT_FALSE(slot["recovery"]["notices"].empty());
}

INSTANTIATE_TEST_SUITE_P(Records, RefusedRecordE2e, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// Once the operator mends the record, the same rerun brings the tables back.
TEST(RefusedRecordRepairE2e, AMendedRecordBringsTheTablesBack) {
    CutRig rig;
    CutAfterTheErase(rig);
    ::chmod(rig.RecordPath().c_str(), 0660);
    ASSERT_EQ(rig.Run(std::nullopt).exitStatus, 2);

    ::chmod(rig.RecordPath().c_str(), 0600);
    const ToolResult mended = rig.Run(std::nullopt);
    EXPECT_EQ(mended.exitStatus, 0) << mended.out << mended.err;
    EXPECT_EQ(rig.Flash(), rig.Expected());
    EXPECT_FALSE(rig.HasRecord());
}

// A refused record beside a flash that still holds a valid image costs nothing: the flash's
// own tables are kept and the record is set aside, as before.
TEST(RefusedRecordRepairE2e, AValidFlashKeepsItsTablesAndTheRecordGoesAside) {
    CutRig rig;
    CutAfterTheErase(rig);
    ::chmod(rig.RecordPath().c_str(), 0660);
    rig.SetFlash(rig.Old());

    const ToolResult rerun = rig.Run(std::nullopt);
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.out << rerun.err;
    EXPECT_EQ(rig.Flash(), rig.Expected());
    EXPECT_EQ(AsideCount(rig.Root() / "recovery"), 1u);
    EXPECT_FALSE(rig.HasRecord());
}

// A record that agreed with the flash is used without a word, yet the report shows the slot
// had one.
TEST(RefusedRecordRepairE2e, ASlotThatHadARecordHasARecoveryEntryInTheReport) {
    CutRig rig;
    CutAfterTheErase(rig);
    rig.SetFlash(rig.Old());

    const ToolResult rerun = rig.Run(std::nullopt);
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.out << rerun.err;
    EXPECT_EQ(rig.Flash(), rig.Expected());
    const nlohmann::json slot = rig.Report()["slots"][0];
    ASSERT_TRUE(slot.contains("recovery")) << slot.dump();
    EXPECT_EQ(slot["recovery"]["tablesFromRecord"], nlohmann::json::array());
    EXPECT_EQ(slot["recovery"]["notices"], nlohmann::json::array());
}

// A rerun without the keep options does not use the record: it names the controller and the
// record, says its tables are not written back, and keeps the record.
TEST(RefusedRecordRepairE2e, ARunThatKeepsNoTableNamesTheRecordItLeavesAlone) {
    CutRig rig;
    CutAfterTheErase(rig);
    rig.Settings("[fw_update_function]\r\nload_fw=fw.bin\r\nupdate_orvik_spi_flash_rom=1\r\n"
                 "DEV 0=1\r\n\r\n");

    const ToolResult rerun = rig.Run(std::nullopt);

    EXPECT_EQ(rerun.exitStatus, 0) << rerun.out << rerun.err;
    const std::string said = "Dev 0 (03:00.0): its recovery record " + rig.RecordPath().string() +
                             " is kept, and the tables it holds are not written back by this run";
    EXPECT_NE(rerun.err.find(said), std::string::npos) << rerun.err;
    EXPECT_TRUE(rig.HasRecord());
    EXPECT_EQ(rig.Report()["slots"][0]["recovery"]["notices"], nlohmann::json::array({said}));
}

// An image shorter than the record table's end keeps part of it only: the record, which holds
// the whole table, is not half applied.
TEST(RefusedRecordRepairE2e, AShorterImageOnTheRerunDoesNotHalfApplyTheRecord) {
    CutRig rig;
    CutAfterTheErase(rig);
    MakeImage(rig.Root() / "work" / "fw.bin", "--size 0x1800 --image-version '12 34 56 00 01 02'");

    const ToolResult rerun = rig.Run(std::nullopt);
    EXPECT_EQ(rerun.exitStatus, 2) << rerun.out << rerun.err;
    EXPECT_NE(rerun.err.find("its firmware record table holds 4096 bytes where this run keeps "
                             "2048"),
              std::string::npos)
        << rerun.err;
    EXPECT_EQ(rerun.err.find("holds a valid image"), std::string::npos) << rerun.err;
    EXPECT_TRUE(AllErased(rig.Flash()));
    EXPECT_TRUE(rig.HasRecord());
}

// The mode of a record and its folder does not depend on the umask the tool was started with,
// and a record nobody else can write is accepted whatever its other bits.
TEST(RecordModesE2e, ARestrictiveUmaskStillGivesARecordTheRerunAccepts) {
    CutRig rig;
    const mode_t saved = ::umask(0277);
    const ToolResult cut = rig.Run(kAfterTheErase);
    ::umask(saved);
    ASSERT_EQ(cut.exitStatus, 137) << cut.out << cut.err;
    struct stat record {
    }, folder{};
    ASSERT_EQ(::stat(rig.RecordPath().c_str(), &record), 0);
    ASSERT_EQ(::stat((rig.Root() / "recovery").c_str(), &folder), 0);
    EXPECT_EQ(record.st_mode & 07777, 0600u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);

    const ToolResult rerun = rig.Run(std::nullopt);
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.out << rerun.err;
    EXPECT_EQ(rig.Flash(), rig.Expected());
}

class RecordModeE2e : public ::testing::TestWithParam<mode_t> {};

TEST_P(RecordModeE2e, ARecordNobodyElseCanWriteIsUsed) {
    CutRig rig;
    CutAfterTheErase(rig);
    ASSERT_EQ(::chmod(rig.RecordPath().c_str(), GetParam()), 0);

    const ToolResult rerun = rig.Run(std::nullopt);
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.out << rerun.err;
    EXPECT_EQ(rig.Flash(), rig.Expected());
    EXPECT_FALSE(rig.HasRecord());
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordModeE2e, ::testing::Values(0644, 0400, 0600),
                         [](const auto& info) { return "Mode0" + std::to_string(info.param); });

// Erase and update both chosen (only by editing the settings file): the slot is erased and
// then updated, and the tables the update keeps are the board's own, read before the erase.
TEST(EraseAndUpdateE2e, TheUpdateKeepsTheTablesTheBoardHadBeforeTheErase) {
    CutRig rig;
    rig.Settings("[fw_update_function]\r\nload_fw=fw.bin\r\n"
                 "erase_all_content_of_spi_flash_rom_only=1\r\nupdate_orvik_spi_flash_rom=1\r\n"
                 "don't_update_customer_configuration_table=1\r\n"
                 "don't_update_firmware_record_table=1\r\nDEV 0=1\r\n\r\n");

    const ToolResult run = rig.Run(std::nullopt);

    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("| Update SPI flash ROM pass. [pass]"), std::string::npos) << run.out;
    EXPECT_EQ(rig.Flash(), rig.Expected());
    EXPECT_FALSE(rig.HasRecord());
}

} // namespace
} // namespace nimbrel::test
