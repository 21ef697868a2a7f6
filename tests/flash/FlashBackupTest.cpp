// Full flash copies taken before the first erase, and the restore that writes one back.
#include "flash/FlashBackup.h"
#include "flash/FlashSetup.h"
#include "update/DeviceProcedures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

using test::ControllerJson;
using test::Rig;

// Keeps copies in memory and notes what the flash had been sent when each arrived.
class RecordingBackup final : public FlashBackup {
  public:
    // With keeps set to false, Keep refuses the copy. The bench is held by reference and must
    // outlive this object.
    explicit RecordingBackup(sim::Bench& bench, bool keeps = true) : bench_(bench), keeps_(keeps) {}
    // Only the slot kept last is remembered. Before a copy is kept, each slot is wanted; once slot
    // 0 is kept, a second request for it is not.
    bool Wanted(std::size_t slot) const override { return !kept_ || *kept_ != slot; }
    bool Keep(std::size_t slot, const ControllerRecord& c,
              std::span<const std::uint8_t> contents) override {
        ++calls;
        identity = IdentityOf(c);
        // The span does not own its bytes, so they are copied for the comparison after the
        // procedure has returned.
        copy.assign(contents.begin(), contents.end());
        // A snapshot of the log at this moment: commands sent later do not appear in it, which
        // lets a test tell what came before the copy. The slot number is used as the bench's
        // device number.
        commandsBefore = bench_.FlashCommands(slot);
        // A refused copy leaves the slot wanted.
        if (keeps_) {
            kept_ = slot;
        }
        return keeps_;
    }
    // As if this run had kept the slot's copy before.
    void KeptAlready(std::size_t slot) { kept_ = slot; }
    void ReadFailed(std::size_t, const ControllerRecord&, std::string_view reason) override {
        readFailure = reason;
    }
    const SlotBackupOutcome& Outcome(std::size_t) const override { return outcome_; }

    int calls = 0;
    BoardIdentity identity;
    std::vector<std::uint8_t> copy;
    std::vector<sim::FlashCommand> commandsBefore;
    std::string readFailure;

  private:
    sim::Bench& bench_;
    bool keeps_;
    std::optional<std::size_t> kept_;
    SlotBackupOutcome outcome_;
};

// 0xC7 and 0x60 erase the whole chip, 0x20 and 0xD7 a sector, and 0x02 programs a page.
bool ErasesOrPrograms(const std::vector<sim::FlashCommand>& commands) {
    return std::any_of(commands.begin(), commands.end(), [](const sim::FlashCommand& c) {
        return c.opcode == 0xC7 || c.opcode == 0x60 || c.opcode == 0x20 || c.opcode == 0xD7 ||
               c.opcode == 0x02;
    });
}

// Old contents every byte of which can be told apart from its neighbours and from 0xFF.
void FillOld(std::vector<std::uint8_t>& mem) {
    for (std::size_t i = 0; i < mem.size(); ++i) {
        // The remainder is at most 250, so no byte looks erased, and neighbours differ because
        // each step adds 7. The i >> 8 term shifts each page: offset 256 gives 1793 % 251 = 36.
        mem[i] = static_cast<std::uint8_t>((i * 7 + (i >> 8)) % 251);
    }
}

enum class Operation { Erase, Update, RegisterTable, Restore };

// partBytes is the size the bench's part must have and also the size the backup must report.
// failsWithoutCopy is the status expected when the backup refuses the copy.
struct BackupCase {
    const char* name;
    Operation operation;
    std::string flash;
    std::uint32_t partBytes;
    StatusCode passes;
    StatusCode failsWithoutCopy;
};

class BackupBeforeEraseTest : public ::testing::TestWithParam<BackupCase> {
  protected:
    // Runs the case's operation on slot 0. A null backup means none is taken. restoreData is used
    // by Restore alone and must hold partBytes bytes, while the two updates use their own 16 KB
    // image.
    StatusCode Run(Rig& rig, FlashBackup* backup, const std::vector<std::uint8_t>& restoreData,
                   const FlashProgressSink& progress = {}) {
        const BackupCase& tc = GetParam();
        auto image = test::Image(0x4000);
        switch (tc.operation) {
        case Operation::Erase:
            return EraseDeviceFlash(*rig.hw, rig.table, 0, {}, {}, progress, backup).code;
        case Operation::Update:
        case Operation::RegisterTable:
            return UpdateDeviceFlash(
                       *rig.hw, rig.table, image.data(), 0x4000, 0,
                       UpdateChoices{.registerTableOnly = tc.operation == Operation::RegisterTable,
                                     .keepCustomerConfig = true,
                                     .keepRecordTable = true},
                       {}, progress, backup)
                .code;
        case Operation::Restore: {
            // Has to match what the bench reports, or the restore would end with NoOperation
            // before reaching the backup. The subsystem IDs are 0 because the controllers in these
            // cases do not set them.
            const BoardIdentity expected{0xE1A5, 0xC512, 0, 0, JedecOf(tc.flash), tc.partBytes};
            return RestoreDeviceFlash(*rig.hw, rig.table, 0, expected, restoreData.data(), {},
                                      progress, backup)
                .code;
        }
        }
        // Each enumerator returns inside the switch. NoOperation is not an expected result of
        // these cases, so landing here would fail the test.
        return StatusCode::NoOperation;
    }
    static std::array<std::uint8_t, 3> JedecOf(const std::string& flash) {
        // Knows only the two parts used by the cases: text with "C2 20 15" gives that ID, and
        // other text gives the W25X10CL's EF 30 11. A case with a third part needs its own branch.
        return flash.find("C2 20 15") != std::string::npos
                   ? std::array<std::uint8_t, 3>{0xC2, 0x20, 0x15}
                   : std::array<std::uint8_t, 3>{0xEF, 0x30, 0x11};
    }
};

TEST_P(BackupBeforeEraseTest, TheWholeOldFlashIsKeptBeforeAnythingIsErased) {
    const BackupCase& tc = GetParam();
    Rig rig(ControllerJson("01:00.0", "", tc.flash));
    ASSERT_TRUE(rig.bench);
    FillOld(rig.bench->FlashMemory(0));
    // A copy and not a reference, since the operation overwrites the bench's memory.
    const std::vector<std::uint8_t> old = rig.bench->FlashMemory(0);
    ASSERT_EQ(old.size(), tc.partBytes);
    rig.bench->SetCommandLog(0, true);
    RecordingBackup backup(*rig.bench);
    std::vector<FlashPhase> phases;
    const FlashProgressSink progress = [&](const FlashProgress& p) {
        // A report with nothing done marks the start of a phase, so the list holds the phases in
        // the order they began.
        if (p.done == 0) {
            phases.push_back(p.phase);
        }
        // The copy covers the whole part, even when the update itself writes only 16 KB or the
        // register table.
        if (p.phase == FlashPhase::BackingUp) {
            EXPECT_EQ(p.total, tc.partBytes);
        }
    };
    const std::vector<std::uint8_t> fresh = test::Image(tc.partBytes, 0x42);

    EXPECT_EQ(Run(rig, &backup, fresh, progress), tc.passes);

    EXPECT_EQ(backup.calls, 1);
    EXPECT_TRUE(backup.copy == old) << "the copy is not the old flash";
    // Looks at the snapshot taken when the copy arrived, not at the full log, which does contain
    // the erase by now.
    EXPECT_FALSE(ErasesOrPrograms(backup.commandsBefore));
    EXPECT_EQ(backup.identity.flashSize, tc.partBytes);
    ASSERT_FALSE(phases.empty());
    // The backup comes ahead of reading the kept tables too, which the update cases ask for.
    EXPECT_EQ(phases.front(), FlashPhase::BackingUp);
    if (tc.operation == Operation::Restore) {
        EXPECT_TRUE(rig.bench->FlashMemory(0) == fresh);
    }
    rig.ExpectNothingHeld();
}

TEST_P(BackupBeforeEraseTest, ACopyThatCannotBeKeptFailsTheSlotWithNothingErased) {
    const BackupCase& tc = GetParam();
    Rig rig(ControllerJson("01:00.0", "", tc.flash));
    ASSERT_TRUE(rig.bench);
    FillOld(rig.bench->FlashMemory(0));
    const std::vector<std::uint8_t> old = rig.bench->FlashMemory(0);
    rig.bench->SetCommandLog(0, true);
    RecordingBackup refusing(*rig.bench, false);

    EXPECT_EQ(Run(rig, &refusing, test::Image(tc.partBytes, 0x42)), tc.failsWithoutCopy);

    // A refusal is final: the copy is offered once and not again on a further attempt.
    EXPECT_EQ(refusing.calls, 1);
    // The full log this time, since nothing may be erased after the refusal either.
    EXPECT_FALSE(ErasesOrPrograms(rig.bench->FlashCommands(0)));
    EXPECT_TRUE(rig.bench->FlashMemory(0) == old);
    rig.ExpectNothingHeld();
}

// A copy already kept this run (or no backup at all) costs no bus access.
TEST_P(BackupBeforeEraseTest, NoCopyWantedCostsNothing) {
    const std::vector<std::uint8_t> fresh = test::Image(GetParam().partBytes, 0x42);
    // Run without a backup to get the bus counters that the second rig has to match. Both rigs are
    // built from the same text, so extra traffic could only come from the backup.
    Rig plain(ControllerJson("01:00.0", "", GetParam().flash));
    ASSERT_TRUE(plain.bench);
    EXPECT_EQ(Run(plain, nullptr, fresh), GetParam().passes);

    Rig rig(ControllerJson("01:00.0", "", GetParam().flash));
    ASSERT_TRUE(rig.bench);
    RecordingBackup backup(*rig.bench);
    // Makes Wanted return false for slot 0 from the start.
    backup.KeptAlready(0);
    EXPECT_EQ(Run(rig, &backup, fresh), GetParam().passes);
    EXPECT_EQ(backup.calls, 0);
    EXPECT_EQ(rig.bench->Counters(), plain.bench->Counters());
}

constexpr const char* kKnown = R"({"part":"W25X10CL"})";
// Given by ID alone and not in the supported list; the cases expect it to be backed up and
// restored as 512 KB.
constexpr const char* kUnlisted = R"({"id":"C2 20 15"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, BackupBeforeEraseTest,
    ::testing::Values(BackupCase{"Erase", Operation::Erase, kKnown, 128 * 1024,
                                 StatusCode::ErasePass, StatusCode::EraseFail},
                      BackupCase{"EraseUnlistedPart", Operation::Erase, kUnlisted, 512 * 1024,
                                 StatusCode::ErasePass, StatusCode::EraseFail},
                      BackupCase{"Update", Operation::Update, kKnown, 128 * 1024,
                                 StatusCode::UpdatePass, StatusCode::UpdateFail},
                      BackupCase{"RegisterTableOnly", Operation::RegisterTable, kKnown, 128 * 1024,
                                 StatusCode::UpdatePass, StatusCode::UpdateFail},
                      BackupCase{"Restore", Operation::Restore, kKnown, 128 * 1024,
                                 StatusCode::UpdatePass, StatusCode::UpdateFail},
                      BackupCase{"RestoreUnlistedPart", Operation::Restore, kUnlisted, 512 * 1024,
                                 StatusCode::UpdatePass, StatusCode::UpdateFail}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BackUpFlash, AReadThatStopsFailsTheSlotBeforeTheErase) {
    // The engine stops a few hundred transfers into the 128 KB read.
    Rig rig(ControllerJson("01:00.0", R"("transfer":{"stopAfterTransfers":400})",
                           R"({"part":"W25X10CL"})"),
            test::kSlowBus);
    ASSERT_TRUE(rig.bench);
    FillOld(rig.bench->FlashMemory(0));
    const std::vector<std::uint8_t> old = rig.bench->FlashMemory(0);
    rig.bench->SetCommandLog(0, true);
    RecordingBackup backup(*rig.bench);
    EXPECT_EQ(EraseDeviceFlash(*rig.hw, rig.table, 0, {}, {}, {}, &backup).code,
              StatusCode::EraseFail);
    // A partial copy is never handed over: the failure goes to ReadFailed with its reason, and
    // Keep is not called.
    EXPECT_EQ(backup.calls, 0);
    EXPECT_EQ(backup.readFailure, "the flash could not be read");
    EXPECT_FALSE(ErasesOrPrograms(rig.bench->FlashCommands(0)));
    EXPECT_TRUE(rig.bench->FlashMemory(0) == old);
    rig.ExpectNothingHeld();
}

TEST(BackUpFlash, NoMemoryForTheCopyFailsTheSlotBeforeTheErase) {
    Rig rig(ControllerJson("01:00.0", "", R"({"part":"W25X10CL"})"));
    ASSERT_TRUE(rig.bench);
    rig.bench->SetCommandLog(0, true);
    RecordingBackup backup(*rig.bench);
    // Fails for each size asked for, so the buffer for the copy cannot be had.
    const FlashBufferAllocator none = [](std::uint32_t) { return nullptr; };
    EXPECT_EQ(EraseDeviceFlash(*rig.hw, rig.table, 0, {}, none, {}, &backup).code,
              StatusCode::EraseFail);
    EXPECT_EQ(backup.readFailure, "no memory for a copy of the flash");
    EXPECT_FALSE(ErasesOrPrograms(rig.bench->FlashCommands(0)));
    rig.ExpectNothingHeld();
}

// change is a plain function pointer, so the lambdas in the cases must not capture anything. It
// turns the bench's own identity into that of another board.
struct MismatchCase {
    const char* name;
    void (*change)(BoardIdentity&);
    const char* difference;
};

class RestoreMismatchTest : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(RestoreMismatchTest, AnotherControllerOrPartGetsNothing) {
    // Both subsystem IDs are set so that the SubsystemIds case has real values to differ from.
    Rig rig(ControllerJson("01:00.0", R"("subsystemVendorId":"0xD3C0","subsystemId":"0xB7E4")",
                           R"({"part":"W25X10CL"})"));
    ASSERT_TRUE(rig.bench);
    FillOld(rig.bench->FlashMemory(0));
    const std::vector<std::uint8_t> old = rig.bench->FlashMemory(0);
    rig.bench->SetCommandLog(0, true);
    const BoardIdentity right{0xE1A5, 0xC512, 0xD3C0, 0xB7E4, {0xEF, 0x30, 0x11}, 128 * 1024};
    BoardIdentity backupOf = right;
    GetParam().change(backupOf);
    // The first argument is what was found and the second what the backup came from; the text
    // names them in that order, so swapping them would change the message.
    EXPECT_EQ(IdentityDifference(right, backupOf), GetParam().difference);
    // Sized after the altered identity, so the data is as long as the backup claims, 262144 bytes
    // in the FlashPart case.
    const std::vector<std::uint8_t> data = test::Image(backupOf.flashSize, 0x42);
    RecordingBackup backup(*rig.bench);

    // A mismatch gives NoOperation and not UpdateFail, which tells a restore that was turned down
    // from one that was tried and failed.
    EXPECT_EQ(
        RestoreDeviceFlash(*rig.hw, rig.table, 0, backupOf, data.data(), {}, {}, &backup).code,
        StatusCode::NoOperation);

    // The identities are compared before the copy is taken, so a backup of the wrong board is not
    // even started.
    EXPECT_EQ(backup.calls, 0);
    EXPECT_FALSE(ErasesOrPrograms(rig.bench->FlashCommands(0)));
    EXPECT_TRUE(rig.bench->FlashMemory(0) == old);
    rig.ExpectNothingHeld();
}

// The text lists each field that differs, joined by commas: IDs are in hex and sizes in decimal
// bytes, so 256 * 1024 appears as 262144. SizeOnly shows that a smaller size is refused as well,
// although its data would fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreMismatchTest,
    ::testing::Values(
        MismatchCase{"DeviceId", [](BoardIdentity& i) { i.deviceId = 0xC513; },
                     "device ID 0xC512, the backup's 0xC513"},
        MismatchCase{"SubsystemIds",
                     [](BoardIdentity& i) {
                         i.subsystemVendorId = 0x1234;
                         i.subsystemId = 0x5678;
                     },
                     "subsystem vendor ID 0xD3C0, the backup's 0x1234, subsystem ID 0xB7E4, the "
                     "backup's 0x5678"},
        MismatchCase{"FlashPart",
                     [](BoardIdentity& i) {
                         i.jedecId = {0xEF, 0x30, 0x12};
                         i.flashSize = 256 * 1024;
                     },
                     "flash JEDEC ID 0xEF3011, the backup's 0xEF3012, flash size 131072, the "
                     "backup's 262144"},
        MismatchCase{"SizeOnly", [](BoardIdentity& i) { i.flashSize = 64 * 1024; },
                     "flash size 131072, the backup's 65536"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RestoreDeviceFlash, RetriesAVerifyFailureAndWritesTheWholePart) {
    // All three lost programs fall in the first attempt, because the pages are programmed before
    // the verify notices. The second attempt meets no fault, so the count is 2 and not 4.
    Rig rig(
        ControllerJson("01:00.0", "", R"({"part":"W25X10CL","faults":{"failFirstPrograms":3}})"));
    ASSERT_TRUE(rig.bench);
    rig.bench->SetCommandLog(0, true);
    const std::vector<std::uint8_t> data = test::Image(128 * 1024, 0x42);
    const BoardIdentity id{0xE1A5, 0xC512, 0, 0, {0xEF, 0x30, 0x11}, 128 * 1024};
    const ProcedureResult restored = RestoreDeviceFlash(*rig.hw, rig.table, 0, id, data.data());
    EXPECT_EQ(restored.code, StatusCode::UpdatePass);
    EXPECT_EQ(restored.attempts, 2u);
    EXPECT_TRUE(rig.bench->FlashMemory(0) == data);
    const test::CommandSummary s = test::Summarize(rig.bench->FlashCommands(0));
    EXPECT_EQ(s.erases.size(), 2u) << "one chip erase per attempt";
    // 131072 bytes in pages of 256 make 512 programs. Twice that shows that the retry writes the
    // whole part again, not just the pages that were lost.
    EXPECT_EQ(s.programLengths.size(), 2u * 512);
    rig.ExpectNothingHeld();
}

} // namespace
} // namespace nimbrel
