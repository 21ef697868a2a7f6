// nimbrelwin "/A" on bench machines: the flash files it leaves behind, what it prints and how
// it ends.
#include "RunTool.h"
#include "ToolInputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

constexpr std::uint32_t kPartBytes = 128 * 1024; // W25X10CL
// The customer config covers 0x300 to 0x3FF and the record table 0x1000 to 0x1FFF, at the same
// offsets in an image and in a device's flash. The two don't overlap, so each can be kept or
// replaced on its own.
constexpr std::uint32_t kCustomerConfig = 0x300, kCustomerConfigLength = 0x100;
constexpr std::uint32_t kRecordTable = 0x1000, kRecordTableLength = 0x1000;
// Has to equal the end of a journal line exactly, quotes included, since it is searched for as
// plain text.
constexpr std::string_view kRestartLine =
    "restart-machine 5 \"Please wait to restart your computer....\"";

// Runs the build's mkimage; the image lands outside the tool's directory unless inWork.
std::string MakeImage(const ToolDir& dir, const std::string& name, const std::string& version,
                      int seed, bool inWork) {
    // The qualifier is needed: without it, lookup stops at this function, which takes other
    // parameters. The firmware image belongs in the work directory, where the settings name it as
    // plain "fw.bin", and the slot files belong in the root, beside the bench file.
    return test::MakeImage((inWork ? dir.Work() : dir.Root()) / name, version, seed);
}

std::string Settings(std::uint8_t keepConfig, std::uint8_t keepRecord) {
    std::string s = "[fw_update_function]\r\nload_fw=fw.bin\r\nupdate_orvik_spi_flash_rom=1\r\n";
    // std::to_string turns the byte into a digit; appended directly, it would become the character
    // with code 0 or 1.
    s += "don't_update_customer_configuration_table=" + std::to_string(keepConfig) + "\r\n";
    s += "don't_update_firmware_record_table=" + std::to_string(keepRecord) + "\r\n";
    return s + "DEV 0=1\r\nDEV 1=1\r\n\r\n";
}

// Controllers with persisted flash files slot<i>.bin beside the bench file; `extra` goes
// into the second controller's device object, `faults` into its flash.
std::string BenchJson(std::string_view extra = {}, std::string_view faults = {}) {
    std::string s = R"({"journal":"events.log","devices":[)"
                    R"({"location":"03:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)"
                    R"("configVersion":"fromFlash","flash":{"part":"W25X10CL",)"
                    R"("content":{"file":"slot0.bin","persist":true}}},)"
                    R"({"location":"04:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)";
    if (!extra.empty()) {
        // The caller passes members without a comma at either end. For example, the text
        // "grant":"never" lands between the device id and the flash object, and the comma after it
        // is added here.
        s += std::string(extra) + ",";
    }
    // The flash object is left open so that the faults can follow as one more member. The last
    // line then closes the flash, the device, the array and the whole document, in that order.
    s += R"("flash":{"part":"W25X10CL","content":{"file":"slot1.bin","persist":true})";
    if (!faults.empty()) {
        s += R"(,"faults":)" + std::string(faults);
    }
    return s + "}}]}";
}

// What a flash file must hold after the update: the image, the kept tables of the device's
// old contents, and erased bytes to the end of the part.
std::string ExpectedFlash(const std::string& image, const std::string& old, bool keepConfig,
                          bool keepRecord) {
    // The image is brought to the part's 131072 bytes first, and then the kept tables are laid
    // over it. The old contents must reach the end of a kept table, 0x2000 for the record table; a
    // shorter piece would shrink the result and shift the bytes after it.
    std::string flash = image;
    flash.resize(kPartBytes, '\xFF');
    if (keepConfig) {
        flash.replace(kCustomerConfig, kCustomerConfigLength,
                      old.substr(kCustomerConfig, kCustomerConfigLength));
    }
    if (keepRecord) {
        flash.replace(kRecordTable, kRecordTableLength,
                      old.substr(kRecordTable, kRecordTableLength));
    }
    return flash;
}

// A flash file as the part holds it: a file shorter than the part (one the bench did not
// need to write back) reads erased beyond its end.
std::string ReadFlashFile(const std::filesystem::path& file) {
    std::string flash = ToolDir::ReadFile(file);
    // Only shorter files are padded. One longer than the part stays as it is and shows up as a
    // difference.
    if (flash.size() < kPartBytes) {
        flash.resize(kPartBytes, '\xFF');
    }
    return flash;
}

// Index of the first differing byte, or -1.
long FirstDifference(const std::string& a, const std::string& b) {
    if (a == b) {
        return -1;
    }
    // With both ends given, the comparison stops at the end of the shorter string. If one is the
    // beginning of the other, the result is the shorter length: 2 for "ab" and "abc".
    const auto m = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<long>(m.first - a.begin());
}

bool HasLine(const std::string& text, std::string_view line) {
    // The newline fixes the end of the line but not its start, so the text may also be the tail of
    // a longer line. A last line without a newline isn't found.
    return text.find(std::string(line) + "\n") != std::string::npos;
}

struct KeepCase {
    std::uint8_t keepConfig, keepRecord;
};

class AutoUpdateE2e : public ::testing::TestWithParam<KeepCase> {};

// Runs the tool on two controllers with different old images and compares both flash files in
// full, so a table taken from the wrong device would be noticed.
TEST_P(AutoUpdateE2e, UpdatesTheFlashFilesAndAsksForTheRestart) {
    const KeepCase& c = GetParam();
    ToolDir dir;
    const std::string old0 = MakeImage(dir, "slot0.bin", "12 34 56 00 01 01", 5, false);
    const std::string old1 = MakeImage(dir, "slot1.bin", "12 34 56 00 01 03", 6, false);
    const std::string image = MakeImage(dir, "fw.bin", "12 34 56 00 01 02", 9, true);
    // If the old and new config tables began alike, a kept table could not be told from a replaced
    // one, so the test stops here.
    ASSERT_NE(old0.substr(kCustomerConfig, 16), image.substr(kCustomerConfig, 16));
    dir.Write("orvikupd.ini", Settings(c.keepConfig, c.keepRecord));
    const std::string bench = dir.WriteOutside("bench.json", BenchJson()).string();

    // The scripted yes accepts the restart question; the journal line checked below depends on it.
    const ToolResult r = RunTool(dir, {"--headless", "--bench", bench, "--answer=yes", "/A"});

    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    const std::string flash0 = ReadFlashFile(dir.Root() / "slot0.bin");
    const std::string flash1 = ReadFlashFile(dir.Root() / "slot1.bin");
    EXPECT_EQ(FirstDifference(flash0, ExpectedFlash(image, old0, c.keepConfig, c.keepRecord)), -1);
    EXPECT_EQ(FirstDifference(flash1, ExpectedFlash(image, old1, c.keepConfig, c.keepRecord)), -1);

    EXPECT_TRUE(HasLine(r.out, "[nimbrelwin] OrvikFWUpgrage Success !")) << r.out;
    EXPECT_TRUE(
        HasLine(r.out, "[nimbrelwin] Please reboot the system to make the new settings validate."))
        << r.out;
    // Both texts were found above, so neither position is npos and the comparison really shows the
    // order.
    EXPECT_LT(r.out.find("Success !"), r.out.find("Please reboot")) << r.out;
    EXPECT_NE(r.out.find("| Update SPI flash ROM pass. [pass]"), std::string::npos) << r.out;
    const std::string journal = ToolDir::ReadFile(dir.Root() / "events.log");
    EXPECT_TRUE(HasLine(journal, kRestartLine)) << journal;
    // The run saved the options before it began.
    EXPECT_NE(dir.Read("orvikupd.ini").find("update_orvik_spi_flash_rom=1\r\n"), std::string::npos);
}

// In each run one table is kept and the other replaced, so a mix-up of the two options fails in
// both.
INSTANTIATE_TEST_SUITE_P(KeepOptions, AutoUpdateE2e,
                         ::testing::Values(KeepCase{1, 0}, KeepCase{0, 1}));

// A controller that cannot be updated: its failure text in the printed list, exit status 2.
struct FailureCase {
    // Becomes the suffix of the generated test's name, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    const char* extra;
    const char* faults;
    const char* text;
};

class FailingControllerE2e : public ::testing::TestWithParam<FailureCase> {};

// The second controller fails and the first must still be updated. One failure is enough for exit
// status 2, even though the printed result is a success because the other controller passed.
TEST_P(FailingControllerE2e, ShowsItsFailureText) {
    const FailureCase& c = GetParam();
    ToolDir dir;
    const std::string old1 = MakeImage(dir, "slot1.bin", "12 34 56 00 01 03", 6, false);
    MakeImage(dir, "slot0.bin", "12 34 56 00 01 01", 5, false);
    const std::string image = MakeImage(dir, "fw.bin", "12 34 56 00 01 02", 9, true);
    dir.Write("orvikupd.ini", Settings(0, 0));
    const std::string bench = dir.WriteOutside("bench.json", BenchJson(c.extra, c.faults)).string();

    // No answer is given on the command line, so the restart question is declined and the journal
    // must not hold the restart line.
    const ToolResult r = RunTool(dir, {"--headless", "--bench", bench, "/A"});

    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("| ") + c.text + " [fail]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| Update SPI flash ROM pass. [pass]"), std::string::npos) << r.out;
    // One controller passed: the result is a success and the restart is asked, here declined.
    EXPECT_TRUE(HasLine(r.out, "[nimbrelwin] OrvikFWUpgrage Success !")) << r.out;
    EXPECT_NE(r.out.find("Please reboot"), std::string::npos) << r.out;
    const std::string journal = ToolDir::ReadFile(dir.Root() / "events.log");
    EXPECT_FALSE(HasLine(journal, kRestartLine)) << journal;
    // With neither table kept, ExpectedFlash doesn't use its second argument, so the image is
    // simply passed twice.
    EXPECT_EQ(FirstDifference(ReadFlashFile(dir.Root() / "slot0.bin"),
                              ExpectedFlash(image, image, false, false)),
              -1);
}

// The two cases enter the bench file at different places: the stuck bits are a fault of the flash,
// while the refused grant is a member of the device. Each leads to its own text in the list.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailingControllerE2e,
    ::testing::Values(
        FailureCase{"StuckBits", "", R"({"stuckBits":{"address":"0x200","mask":"0xFF"}})",
                    "Update SPI flash ROM fail."},
        FailureCase{"GrantNever", R"("grant":"never")", "", "Get SPI control Grant fail."}),
    [](const auto& info) { return std::string(info.param.name); });

// There is no settings file, so no update is chosen and the controllers report "No operations."
// Auto mode counts a run without any pass as a failure, and no restart is asked even though a yes
// is ready.
TEST(AutoModeE2e, NothingChosenFailsWithStatusTwo) {
    ToolDir dir;
    MakeImage(dir, "slot0.bin", "12 34 56 00 01 01", 5, false);
    MakeImage(dir, "slot1.bin", "12 34 56 00 01 03", 6, false);
    const std::string bench = dir.WriteOutside("bench.json", BenchJson()).string();
    const ToolResult r = RunTool(dir, {"--headless", "--bench", bench, "--answer=yes", "/A"});
    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    EXPECT_TRUE(HasLine(r.out, "[nimbrelwin] OrvikFWUpgrage Fail !")) << r.out;
    EXPECT_EQ(r.out.find("Please reboot"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| No operations."), std::string::npos) << r.out;
}

// The settings do ask for an update, so only the switch without a version keeps the flash
// unchanged. A failed auto run would end with 2, as in the test above; the pending request makes
// it 18.
TEST(AutoModeE2e, PendingQuitRequestEndsWith18AndUpdatesNothing) {
    ToolDir dir;
    const std::string old0 = MakeImage(dir, "slot0.bin", "12 34 56 00 01 01", 5, false);
    MakeImage(dir, "slot1.bin", "12 34 56 00 01 03", 6, false);
    MakeImage(dir, "fw.bin", "12 34 56 00 01 02", 9, true);
    dir.Write("orvikupd.ini", Settings(0, 0));
    const std::string bench = dir.WriteOutside("bench.json", BenchJson()).string();
    // "/L" without a version: the quit request is posted, the run restricts to no version.
    const ToolResult r = RunTool(dir, {"--headless", "--bench", bench, "--answer=yes", "/A", "/L"});
    EXPECT_EQ(r.exitStatus, 18) << r.out << r.err;
    EXPECT_TRUE(HasLine(r.out, "[nimbrelwin] OrvikFWUpgrage Fail !")) << r.out;
    std::string expected = old0;
    // Padded the same way as ReadFlashFile does it, so that a file never written back compares
    // equal to its old image.
    expected.resize(kPartBytes, '\xFF');
    EXPECT_EQ(FirstDifference(ReadFlashFile(dir.Root() / "slot0.bin"), expected), -1);
}

TEST(AutoModeE2e, VersionRestrictionUpdatesOnlyTheMatchingController) {
    ToolDir dir;
    MakeImage(dir, "slot0.bin", "12 34 56 00 01 01", 5, false);
    const std::string old1 = MakeImage(dir, "slot1.bin", "12 34 56 00 01 03", 6, false);
    const std::string image = MakeImage(dir, "fw.bin", "12 34 56 00 01 02", 9, true);
    dir.Write("orvikupd.ini", Settings(0, 0));
    const std::string bench = dir.WriteOutside("bench.json", BenchJson()).string();
    const ToolResult r =
        RunTool(dir, {"--headless", "--bench", bench, "/A", "/L", "123456_00_01_01"});
    // Only the matching controller was handled, and it passed.
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(FirstDifference(ReadFlashFile(dir.Root() / "slot0.bin"),
                              ExpectedFlash(image, image, false, false)),
              -1);
    std::string untouched = old1;
    untouched.resize(kPartBytes, '\xFF');
    EXPECT_EQ(FirstDifference(ReadFlashFile(dir.Root() / "slot1.bin"), untouched), -1);
    EXPECT_NE(r.out.find("| No operations."), std::string::npos) << r.out;
    // The skip names the version it was matched against; the updated one has no such line.
    EXPECT_NE(r.err.find("nimbrelwin: Dev 1: skipped, flash version does not match \"/L\" "
                         "123456000101 (matched against 123456_00_01_03)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Dev 0: skipped"), std::string::npos) << r.err;
}

} // namespace
} // namespace nimbrel::test
