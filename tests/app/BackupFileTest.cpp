// The backup folder and its files: names, sidecars, and the checks a restore makes of them.
#include "app/BackupFile.h"
#include "app/BackupDirectory.h"
#include "image/Checksums.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

using test::TempDir;

// 2026-12-14T18:02:11Z
constexpr std::time_t kNoon = 1797271331;

ControllerRecord Controller() {
    ControllerRecord c;
    c.bus = 3;
    c.device = 0x1F;
    c.function = 2;
    c.vendorId = 0xE1A5;
    c.deviceId = 0xC512;
    c.subsystemVendorId = 0xD3C0;
    c.subsystemId = 0xB7E4;
    c.flash.part = *FindFlashPartByName("W25X10CL");
    c.flash.known = true;
    c.flashVersionText = "123456_00_01_01";
    c.flashVersion = FlashVersionBytes{0x12, 0x34, 0x56, 0x00, 0x01, 0x01};
    return c;
}

std::vector<std::uint8_t> Contents(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Gives 7, 20, 33 and so on, wrapping at 256: index 19 holds 254 and index 20 holds 11.
        // Neighbouring bytes differ, so a lost or shifted byte shows in a comparison. The pattern
        // repeats every 256 bytes.
        bytes[i] = static_cast<std::uint8_t>(i * 13 + 7);
    }
    return bytes;
}

TEST(BackupDirectory, KeepsTheFlashAndASidecarThatARestoreAccepts) {
    TempDir dir;
    BackupDirectory backups(dir.Path().string(), [] { return kNoon; });
    const std::vector<std::uint8_t> bytes = Contents(128 * 1024);
    EXPECT_TRUE(backups.Wanted(0));
    ASSERT_TRUE(backups.Keep(0, Controller(), bytes));
    EXPECT_FALSE(backups.Wanted(0)) << "one copy per slot and run";
    EXPECT_TRUE(backups.Wanted(1));

    const SlotBackupOutcome& kept = backups.Outcome(0);
    EXPECT_TRUE(kept.kept);
    EXPECT_EQ(std::filesystem::path(kept.file).filename(), "03-1F-2-20261214T180211.bin");
    EXPECT_EQ(std::filesystem::path(kept.sidecar).filename(), "03-1F-2-20261214T180211.json");
    EXPECT_EQ(test::ReadBytes(kept.file), bytes);
    EXPECT_EQ(kept.crc32, Crc32(bytes.data(), bytes.size()));
    EXPECT_EQ(
        test::ReadText(kept.sidecar), "{\n"
                                      "  \"location\": \"03:1F.2\",\n"
                                      "  \"vendorId\": \"0xE1A5\",\n"
                                      "  \"deviceId\": \"0xC512\",\n"
                                      "  \"subsystemVendorId\": \"0xD3C0\",\n"
                                      "  \"subsystemId\": \"0xB7E4\",\n"
                                      "  \"jedecId\": \"0xEF3011\",\n"
                                      "  \"flashPart\": \"W25X10CL\",\n"
                                      "  \"size\": 131072,\n"
                                      "  \"crc32\": \"" +
                                          [&] {
                                              char t[16];
                                              std::snprintf(t, sizeof t, "0x%08X", kept.crc32);
                                              return std::string(t);
                                          }() +
                                          "\",\n"
                                          "  \"version\": \"123456_00_01_01\",\n"
                                          "  \"time\": \"2026-12-14T18:02:11Z\",\n"
                                          "  \"incomplete\": false\n"
                                          "}\n");

    for (const std::string& given : {kept.file, kept.sidecar}) {
        LoadedBackup loaded;
        std::string problem;
        ASSERT_TRUE(LoadBackup(given, loaded, problem)) << problem;
        EXPECT_EQ(loaded.data, bytes);
        EXPECT_EQ(loaded.about.location, (PciLocation{3, 0x1F, 2}));
        EXPECT_EQ(loaded.about.identity, IdentityOf(Controller()));
        EXPECT_EQ(loaded.about.version, "123456_00_01_01");
        EXPECT_FALSE(loaded.about.incomplete);
    }
    backups.BeginRun();
    EXPECT_TRUE(backups.Wanted(0)) << "a new run takes a new copy";
}

TEST(BackupDirectory, NeverReplacesAFileButTakesTheNextFreeName) {
    TempDir dir;
    BackupDirectory backups(dir.Path().string(), [] { return kNoon; });
    dir.Write("03-1F-2-20261214T180211.bin", std::string_view("older"));
    // Just the sidecar of the "-1" pair exists. That is enough to make the whole suffix taken, so
    // the copy goes to "-2" and no lone "-1.bin" appears beside a foreign sidecar.
    dir.Write("03-1F-2-20261214T180211-1.json", std::string_view("{}"));
    ASSERT_TRUE(backups.Keep(0, Controller(), Contents(4096)));
    EXPECT_EQ(std::filesystem::path(backups.Outcome(0).file).filename(),
              "03-1F-2-20261214T180211-2.bin");
    EXPECT_EQ(dir.Read("03-1F-2-20261214T180211.bin"), "older");
    EXPECT_EQ(dir.Read("03-1F-2-20261214T180211-1.json"), "{}");
    EXPECT_FALSE(dir.Exists("03-1F-2-20261214T180211-1.bin"));
}

TEST(BackupDirectory, AFolderThatIsGoneFailsTheCopyWithAReason) {
    TempDir dir;
    // The folder is never created, and Keep must not create it either: it has to fail and say why.
    BackupDirectory backups((dir / "gone").string(), [] { return kNoon; });
    EXPECT_FALSE(backups.Keep(0, Controller(), Contents(4096)));
    EXPECT_FALSE(backups.Outcome(0).kept);
    EXPECT_NE(backups.Outcome(0).problem.find("cannot create"), std::string::npos)
        << backups.Outcome(0).problem;
    EXPECT_TRUE(backups.Wanted(0)) << "a slot without its copy is never erased";
}

TEST(BackupDirectory, CheckWantsAnExistingWritableFolder) {
    TempDir dir;
    std::string problem;
    EXPECT_TRUE(BackupDirectory::Check(dir.Path().string(), problem)) << problem;
    // Check finds out whether the folder is writable by creating a file in it, so a successful
    // check has to leave the folder as empty as before.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "the probe file is removed";
    EXPECT_FALSE(BackupDirectory::Check((dir / "missing").string(), problem));
    EXPECT_NE(problem.find("does not exist"), std::string::npos) << problem;
    // The path exists but is a plain file, which must be refused as well.
    dir.Write("file", std::string_view("x"));
    EXPECT_FALSE(BackupDirectory::Check((dir / "file").string(), problem));
    // Not even root may create files in /proc.
    EXPECT_FALSE(BackupDirectory::Check("/proc", problem));
    EXPECT_NE(problem.find("not writable"), std::string::npos) << problem;
}

// A backup written by the program, then spoiled in one way.
struct SpoiledCase {
    // Becomes the test's name, so it must be unique and consist of letters, digits and
    // underscores.
    const char* name;
    // A plain function pointer: the lambdas in the table convert to it because they capture
    // nothing.
    void (*spoil)(const std::filesystem::path& bin, const std::filesystem::path& sidecar);
    const char* problem; // part of the message
};

class LoadBackupTest : public ::testing::TestWithParam<SpoiledCase> {};

// Replaces the first occurrence. A missing text fails the test, as the case would otherwise run on
// an unspoiled file.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // EXPECT_NE lets the function go on, and replacing at npos would throw.
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

void EditSidecar(const std::filesystem::path& sidecar, std::string_view from, std::string_view to) {
    test::WriteText(sidecar, Replace(test::ReadText(sidecar), from, to));
}

// A run that knows a slot's flash was cut short marks that slot's copy, and only that one's,
// for the next run too only when told again.
TEST(BackupDirectory, ACopyOfAFlashCutShortSaysWhyAndAnOlderSidecarReadsAsWhole) {
    TempDir dir;
    BackupDirectory backups(dir.Path().string(), [] { return kNoon; });
    CutShortFlashes cutShort;
    cutShort[1] = "its update was cut short";
    backups.BeginRun(cutShort);
    ASSERT_TRUE(backups.Keep(0, Controller(), Contents(4096)));
    ASSERT_TRUE(backups.Keep(1, Controller(), Contents(4096)));
    EXPECT_EQ(backups.Outcome(0).incomplete, "");
    EXPECT_EQ(backups.Outcome(1).incomplete, "its update was cut short");
    const std::string side = test::ReadText(backups.Outcome(1).sidecar);
    EXPECT_NE(side.find("  \"incomplete\": true,\n  \"incompleteReason\": \"its update was cut "
                        "short\"\n}"),
              std::string::npos)
        << side;
    LoadedBackup loaded;
    std::string problem;
    ASSERT_TRUE(LoadBackup(backups.Outcome(1).file, loaded, problem)) << problem;
    EXPECT_TRUE(loaded.about.incomplete);
    EXPECT_EQ(loaded.about.incompleteReason, "its update was cut short");

    // Written before copies were marked: no field, a whole copy.
    const std::string older = test::ReadText(backups.Outcome(0).sidecar);
    test::WriteText(backups.Outcome(0).sidecar, Replace(older, ",\n  \"incomplete\": false", ""));
    ASSERT_TRUE(LoadBackup(backups.Outcome(0).file, loaded, problem)) << problem;
    EXPECT_FALSE(loaded.about.incomplete);

    backups.BeginRun();
    ASSERT_TRUE(backups.Keep(1, Controller(), Contents(4096)));
    EXPECT_EQ(backups.Outcome(1).incomplete, "") << "a new run is told again";
}

// Each case starts from a good pair of 8192 bytes, spoils it and loads it through the .bin path.
// The sizes in the table depend on that number.
TEST_P(LoadBackupTest, IsRefusedWithItsReason) {
    TempDir dir;
    BackupDirectory backups(dir.Path().string(), [] { return kNoon; });
    ASSERT_TRUE(backups.Keep(0, Controller(), Contents(8192)));
    const std::filesystem::path bin = backups.Outcome(0).file;
    GetParam().spoil(bin, backups.Outcome(0).sidecar);
    LoadedBackup loaded;
    std::string problem;
    EXPECT_FALSE(LoadBackup(bin.string(), loaded, problem));
    EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    // A refused backup hands out no bytes, so a caller cannot write half-checked data.
    EXPECT_TRUE(loaded.data.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadBackupTest,
    ::testing::Values(
        SpoiledCase{"OneByteChanged",
                    [](const auto& bin, const auto&) {
                        auto bytes = test::ReadBytes(bin);
                        bytes[4000] ^= 0x10;
                        test::WriteBytes(bin, bytes);
                    },
                    "the file is damaged"},
        SpoiledCase{"Shorter",
                    [](const auto& bin, const auto&) { std::filesystem::resize_file(bin, 8191); },
                    "holds 8191 bytes, its sidecar 8192"},
        SpoiledCase{"Longer",
                    [](const auto& bin, const auto&) { std::filesystem::resize_file(bin, 8193); },
                    "is longer than the 8192 bytes"},
        SpoiledCase{"NoBin", [](const auto& bin, const auto&) { std::filesystem::remove(bin); },
                    "cannot read"},
        SpoiledCase{"NoSidecar",
                    [](const auto&, const auto& sidecar) { std::filesystem::remove(sidecar); },
                    "cannot read the sidecar"},
        SpoiledCase{"NotJson",
                    [](const auto&, const auto& sidecar) { test::WriteText(sidecar, "{\"loc"); },
                    "not a JSON object"},
        SpoiledCase{"SizeInSidecarWrong",
                    [](const auto&, const auto& sidecar) {
                        EditSidecar(sidecar, "\"size\": 8192", "\"size\": 8000");
                    },
                    "is longer than the 8000 bytes"},
        SpoiledCase{"SizeNotANumber",
                    [](const auto&, const auto& sidecar) {
                        EditSidecar(sidecar, "\"size\": 8192", "\"size\": \"8192\"");
                    },
                    "\"size\" is missing"},
        SpoiledCase{"LocationMissing",
                    [](const auto&, const auto& sidecar) {
                        EditSidecar(sidecar, "\"location\"", "\"where\"");
                    },
                    "\"location\" is missing"},
        SpoiledCase{
            "DeviceOutOfRange",
            [](const auto&, const auto& sidecar) { EditSidecar(sidecar, "03:1F.2", "03:20.2"); },
            "\"location\""},
        SpoiledCase{
            "VendorIdTooWide",
            [](const auto&, const auto& sidecar) { EditSidecar(sidecar, "0xE1A5", "0x1E1A5"); },
            "\"vendorId\""},
        SpoiledCase{"CrcNotHex",
                    [](const auto&, const auto& sidecar) {
                        EditSidecar(sidecar, "\"crc32\": \"0x", "\"crc32\": \"0xZ");
                    },
                    "\"crc32\""},
        SpoiledCase{"IncompleteNotTrueOrFalse",
                    [](const auto&, const auto& sidecar) {
                        EditSidecar(sidecar, "\"incomplete\": false", "\"incomplete\": \"no\"");
                    },
                    "\"incomplete\" is not true or false"},
        SpoiledCase{"CrcOfOtherBytes",
                    [](const auto&, const auto& sidecar) {
                        const std::string text = test::ReadText(sidecar);
                        const std::size_t at = text.find("\"crc32\": \"0x") + 12;
                        std::string changed = text;
                        changed[at] = changed[at] == '0' ? '1' : '0';
                        test::WriteText(sidecar, changed);
                    },
                    "the file is damaged"}),
    [](const auto& info) { return std::string(info.param.name); });

// A sidecar and its copy as a version before copies were marked incomplete stored them.
TEST(StoredBackup, AnOlderSidecarWithoutIncompleteReadsAsAWholeCopy) {
    TempDir dir;
    const std::vector<std::uint8_t> bytes = Contents(4096);
    test::WriteBytes(dir / "03-1F-2-20261214T180211.bin", bytes);
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", Crc32(bytes.data(), bytes.size()));
    test::WriteText(dir / "03-1F-2-20261214T180211.json",
                    std::string("{\n"
                                "  \"location\": \"03:1F.2\",\n"
                                "  \"vendorId\": \"0xE1A5\",\n"
                                "  \"deviceId\": \"0xC512\",\n"
                                "  \"subsystemVendorId\": \"0xD3C0\",\n"
                                "  \"subsystemId\": \"0xB7E4\",\n"
                                "  \"jedecId\": \"0xEF3011\",\n"
                                "  \"flashPart\": \"W25X10CL\",\n"
                                "  \"size\": 4096,\n"
                                "  \"crc32\": \"") +
                        crc +
                        "\",\n"
                        "  \"version\": \"123456_00_01_01\",\n"
                        "  \"time\": \"2026-12-14T18:02:11Z\"\n"
                        "}\n");
    LoadedBackup loaded;
    std::string problem;
    ASSERT_TRUE(LoadBackup((dir / "03-1F-2-20261214T180211.json").string(), loaded, problem))
        << problem;
    EXPECT_EQ(loaded.data, bytes);
    EXPECT_EQ(loaded.about.location, (PciLocation{3, 0x1F, 2}));
    auto want = IdentityOf(Controller());
    want.flashSize = 4096;
    EXPECT_EQ(loaded.about.identity, want);
    EXPECT_EQ(loaded.about.flashPart, "W25X10CL");
    EXPECT_EQ(loaded.about.version, "123456_00_01_01");
    EXPECT_EQ(loaded.about.time, "2026-12-14T18:02:11Z");
    EXPECT_FALSE(loaded.about.incomplete);
    EXPECT_EQ(loaded.about.incompleteReason, "");
}

} // namespace
} // namespace nimbrel
