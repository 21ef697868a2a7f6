// --backup-dir and --restore through the dialog logic on a two-controller bench: the copies a
// Start run keeps, the restore that puts one back, and what either refuses.
#include "RunHarness.h"
#include "app/BackupDirectory.h"
#include "app/BackupFile.h"
#include "app/ControlIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

// The backup directory's clock stands still at this second, which makes the file names
// predictable: the stamp in them is 20261214T180211. A copy made later in the same test gets the
// same second too.
constexpr std::time_t kNoon = 1797271331; // 2026-12-14T18:02:11Z

// Two controllers with old firmware, a new image in new.bin, update chosen for both; the
// second controller has other subsystem IDs and a bigger part.
class BackupBench {
  public:
    // `h` is declared before `backups`, so its temporary directory exists when the path for
    // `backups` is built from it.
    BackupBench()
        : h(BenchOf(
              {Controller("01:00.0"),
               ControllerJson("02:00.0", R"("subsystemVendorId":"0x1234","subsystemId":"0x5678")",
                              R"({"part":"MX25L1006E"})")})),
          backups((h.dir / "backups").string(), [] { return kNoon; }) {
        // Made after `backups` was constructed and before any run; the test of a failing copy
        // takes it away again.
        std::filesystem::create_directory(h.dir / "backups");
        // The two old images and the new one are built from different arguments, so old first, old
        // second and updated contents can be told apart.
        LoadFlash(*h.Bench(), 0, Image(1, 11));
        LoadFlash(*h.Bench(), 1, Image(3, 12));
        oldFirst = h.Bench()->FlashMemory(0);
        oldSecond = h.Bench()->FlashMemory(1);
        h.dir.Write("new.bin", AsText(Image(2, 13)));
        UpdateOptions options;
        options.updateFirmware = 1;
        options.firmwarePath = (h.dir / "new.bin").string();
        options.deviceSelected.fill(1);
        WriteSettings(h, options);
        // The context gets a plain pointer; `backups` stays owned by this bench.
        h.App().backups = &backups;
    }

    // The dialog has to be initialised before the click, since that is where the settings and the
    // controllers come in.
    void Start() {
        h.Dialog().OnInitDialog();
        h.surface.Click(h.Dialog(), kIdStart);
    }

    // A second program run on the same machine, restoring `file`.
    int Restore(const std::string& file, std::string& err) {
        // Set before the second dialog exists. That dialog shares the context, and so the bench,
        // the backup directory and the streams, but has its own surface and prompter, so nothing
        // of the first dialog's state carries over.
        h.App().restoreFile = file;
        RecordingSurface surface;
        ScriptedPrompter prompter;
        CNimbrelDlg dialog(h.App(), surface, prompter);
        dialog.OnInitDialog();
        // With a restore file the dialog finishes within OnInitDialog; no click is needed.
        EXPECT_TRUE(dialog.IsEnded());
        // This is all error text since the bench was made, including what the earlier Start run
        // wrote, so callers search in it and do not compare it whole.
        err = h.err.str();
        return dialog.ExitStatus();
    }

    std::vector<std::filesystem::path> Kept(const std::string& extension) {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(h.dir / "backups")) {
            if (e.path().extension() == extension) {
                files.push_back(e.path());
            }
        }
        // A directory iterator gives no fixed order. The names begin with the location, so sorting
        // puts 01-00-0 before 02-00-0 and index 0 is the first controller's file.
        std::sort(files.begin(), files.end());
        return files;
    }

    DialogHarness h;
    BackupDirectory backups;
    std::vector<std::uint8_t> oldFirst, oldSecond;
};

TEST(BackupRestoreRun, AStartRunKeepsEachOldFlashAndARestorePutsOneBackByteForByte) {
    BackupBench b;
    b.Start();
    ASSERT_EQ(b.h.Dialog().Session().slotStatus()[0], StatusCode::UpdatePass);
    ASSERT_EQ(b.h.Dialog().Session().slotStatus()[1], StatusCode::UpdatePass);
    // Taken after the update, to show later that restoring the first controller left the second
    // one on its new firmware.
    const std::vector<std::uint8_t> updatedSecond = b.h.Bench()->FlashMemory(1);
    // Without this the byte comparison after the restore would also pass if the update had changed
    // nothing.
    ASSERT_NE(b.h.Bench()->FlashMemory(0), b.oldFirst);

    const auto bins = b.Kept(".bin");
    ASSERT_EQ(bins.size(), 2u);
    // The location 01:00.0 becomes 01-00-0 in the name, followed by the fixed clock's stamp.
    EXPECT_EQ(bins[0].filename(), "01-00-0-20261214T180211.bin");
    EXPECT_EQ(bins[1].filename(), "02-00-0-20261214T180211.bin");
    EXPECT_EQ(ReadBytes(bins[0]), b.oldFirst);
    EXPECT_EQ(ReadBytes(bins[1]), b.oldSecond);
    EXPECT_EQ(b.Kept(".json").size(), 2u);
    // The outcome is kept by slot number, so slot 1 has to point at the second controller's file.
    EXPECT_EQ(b.backups.Outcome(1).file, bins[1].string());

    std::string err;
    // Here the restore is given the .bin file; the refusal test below names the .json beside it
    // instead.
    EXPECT_EQ(b.Restore(bins[0].string(), err), 0) << err;
    EXPECT_EQ(b.h.Bench()->FlashMemory(0), b.oldFirst);
    EXPECT_EQ(b.h.Bench()->FlashMemory(1), updatedSecond) << "only the backup's controller";
    EXPECT_NE(
        b.h.out.str().find("nimbrelwin: restore of 01:00.0 from " + bins[0].string() + " passed"),
        std::string::npos)
        << b.h.out.str();
    // The restore kept a copy of what it overwrote, in a file of its own.
    EXPECT_EQ(b.Kept(".bin").size(), 3u);
}

TEST(BackupRestoreRun, ACopyThatCannotBeWrittenFailsTheSlotWithNothingErased) {
    BackupBench b;
    // This remove deletes a directory only when it is empty, which it is because no run has kept a
    // copy yet.
    std::filesystem::remove(b.h.dir / "backups");
    b.Start();
    EXPECT_EQ(b.h.Dialog().Session().slotStatus()[0], StatusCode::UpdateFail);
    EXPECT_EQ(b.h.Dialog().Session().slotStatus()[1], StatusCode::UpdateFail);
    EXPECT_EQ(b.h.Bench()->FlashMemory(0), b.oldFirst);
    EXPECT_EQ(b.h.Bench()->FlashMemory(1), b.oldSecond);
    const std::string err = b.h.err.str();
    // Each slot gets its own line. Slot 0's is checked up to the cause, slot 1's up to the colon
    // before it.
    EXPECT_NE(err.find("nimbrelwin: Dev 0: no backup, nothing erased: cannot create "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("nimbrelwin: Dev 1: no backup, nothing erased: "), std::string::npos) << err;
}

// One edit to a good sidecar and the refusal it must lead to.
struct RefusedCase {
    const char* name;
    const char* from; // sidecar text replaced ...
    const char* to;   // ... by this
    const char* problem;
    bool namesSidecar = false; // the problem follows the sidecar's path and ": "
};

class RestoreRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// Start makes real backups first; then one text in the first controller's sidecar is replaced and
// the restore is tried from it. The flash is compared with its state after the update, not with
// the old images.
TEST_P(RestoreRefusedTest, NothingIsWrittenAndTheRunFails) {
    BackupBench b;
    b.Start();
    const auto sidecars = b.Kept(".json");
    ASSERT_EQ(sidecars.size(), 2u);
    std::string sidecar = ReadText(sidecars[0]);
    const std::size_t at = sidecar.find(GetParam().from);
    // Catches a case whose text no longer occurs in the sidecar; without the edit the restore
    // would be a valid one.
    ASSERT_NE(at, std::string::npos);
    sidecar.replace(at, std::string_view(GetParam().from).size(), GetParam().to);
    WriteText(sidecars[0], sidecar);
    const std::vector<std::uint8_t> first = b.h.Bench()->FlashMemory(0);
    const std::vector<std::uint8_t> second = b.h.Bench()->FlashMemory(1);
    // Switched on after the Start run, so the log holds the restore's commands and not the
    // update's erases and writes.
    b.h.Bench()->SetCommandLog(0, true);
    b.h.Bench()->SetCommandLog(1, true);

    std::string err;
    EXPECT_EQ(b.Restore(sidecars[0].string(), err), 2);

    const std::string where = GetParam().namesSidecar ? sidecars[0].string() + ": " : "";
    // The line break at the end pins the full message: a further difference listed after the
    // expected ones would fail the search.
    EXPECT_NE(err.find(std::string("nimbrelwin: restore refused, nothing written: ") + where +
                       GetParam().problem + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(b.h.Bench()->FlashMemory(0), first);
    EXPECT_EQ(b.h.Bench()->FlashMemory(1), second);
    // Equal contents alone would miss an erase or write that happened to leave the same bytes, so
    // the commands are checked as well; an opcode outside these three fails the test.
    for (std::size_t dev = 0; dev < 2; ++dev) {
        for (const auto& c : b.h.Bench()->FlashCommands(dev)) {
            EXPECT_TRUE(c.opcode == 0x9F || c.opcode == 0xAB || c.opcode == 0x03)
                << "device " << dev << " opcode " << int(c.opcode);
        }
    }
}

// The first case makes the 01:00.0 backup claim 02:00.0. That controller differs in subsystem IDs,
// JEDEC ID and flash size (131072 against 65536), and the message lists just those, not the device
// ID, which is equal. The last case renames the "size" key, so the value counts as missing and the
// message starts with the sidecar's path.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreRefusedTest,
    ::testing::Values(
        RefusedCase{"OntoTheOtherController", "01:00.0", "02:00.0",
                    "the controller at 02:00.0 is not the one the backup was taken from "
                    "(subsystem vendor ID 0x1234, the backup's 0x0000, subsystem ID 0x5678, the "
                    "backup's 0x0000, flash JEDEC ID 0xC22011, the backup's 0xC22010, flash size "
                    "131072, the backup's 65536)"},
        RefusedCase{"NoControllerThere", "01:00.0", "05:00.0", "no controller at 05:00.0"},
        RefusedCase{"OtherDeviceId", "0xC512", "0xC511",
                    "the controller at 01:00.0 is not the one the backup was taken from (device "
                    "ID 0xC512, the backup's 0xC511)"},
        RefusedCase{"DamagedSidecar", "\"size\"", "\"length\"",
                    "the sidecar's \"size\" is missing or not a length from 1 to 16777216", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel::test
