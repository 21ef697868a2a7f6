// Every way out of the erase, update, table-keeping, restore and readout procedures gives the
// controller's access back exactly once after an open, and never after a failed one.

#include "flash/FlashSetup.h"
#include "flash/OpenedFlash.h"
#include "hw/ControllerScan.h"
#include "support/AccessCountingIo.h"
#include "update/ControllerInfo.h"
#include "update/DeviceProcedures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

enum class Procedure { Erase, Update, KeepTables, Restore, Readout };

class RefusingBackup final : public FlashBackup {
  public:
    bool Wanted(std::size_t) const override { return true; }
    bool Keep(std::size_t, const ControllerRecord&, std::span<const std::uint8_t>) override {
        return false;
    }
    void ReadFailed(std::size_t, const ControllerRecord&, std::string_view) override {}
    const SlotBackupOutcome& Outcome(std::size_t) const override { return outcome_; }

  private:
    SlotBackupOutcome outcome_;
};

struct Machine {
    Machine(std::string_view extra, std::string_view flash)
        : bench(LoadBench(BenchJson(ControllerJson("01:00.0", extra, flash), kSlowBus))) {
        if (bench) {
            ScanControllers(*bench, table);
            io.emplace(*bench);
            hw.emplace(HwAccess{*io, *bench});
        }
    }
    // The identity a restore expects: the controller and part as an access finds them.
    BoardIdentity Identity() {
        ControllerTable scratch = table;
        const OpenedFlash opened(*hw, scratch.slots[0]);
        return IdentityOf(scratch.slots[0]);
    }
    std::unique_ptr<sim::Bench> bench;
    ControllerTable table;
    std::optional<AccessCountingIo> io;
    std::optional<HwAccess> hw;
};

struct ExitCase {
    const char* name;
    Procedure procedure;
    std::string extra;
    std::string flash;
    StatusCode code; // NoOperation for the readout
    bool opened;     // the window was mapped, so the access must be finished once
    bool refuseBackup = false;
    std::uint32_t imageSize = 64 * 1024;
    bool identityMatches = true;
    bool noBuffer = false;
};

StatusCode RunProcedure(Procedure p, Machine& m, std::vector<std::uint8_t>& image,
                        FlashBackup* backup, const BoardIdentity& expected,
                        const FlashBufferAllocator& allocate) {
    const auto size = static_cast<std::uint32_t>(image.size());
    UpdateChoices keep;
    keep.keepCustomerConfig = true;
    keep.keepRecordTable = true;
    switch (p) {
    case Procedure::Erase:
        return EraseDeviceFlash(*m.hw, m.table, 0, {}, allocate, {}, backup).code;
    case Procedure::Update:
        return UpdateDeviceFlash(*m.hw, m.table, image.data(), size, 0, keep, allocate, {}, backup)
            .code;
    case Procedure::KeepTables:
        return KeepTablesBeforeErase(*m.hw, m.table, image.data(), size, 0, keep);
    case Procedure::Restore:
        return RestoreDeviceFlash(*m.hw, m.table, 0, expected, image.data(), allocate, {}, backup)
            .code;
    case Procedure::Readout:
        ReadControllerInfo(*m.hw, m.table, 0, allocate);
        return StatusCode::NoOperation;
    }
    return StatusCode::NoOperation;
}

class ProcedureExits : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProcedureExits, GiveTheAccessBackOnceAfterAnOpenAndNeverAfterAFailedOne) {
    const ExitCase& tc = GetParam();
    Machine m(tc.extra, tc.flash);
    ASSERT_TRUE(m.bench);
    ASSERT_EQ(m.table.count, 1);
    BoardIdentity expected = m.Identity();
    if (!tc.identityMatches) {
        expected.subsystemId ^= 0x0001;
    }
    if (tc.procedure == Procedure::Restore && tc.code != StatusCode::SpiGrantFail) {
        ASSERT_EQ(expected.flashSize, 128u * 1024u); // the part of every restore that gets a grant
    }
    std::vector<std::uint8_t> image =
        Image(tc.procedure == Procedure::Restore ? expected.flashSize : tc.imageSize);
    m.io->maps = 0;
    m.io->unmaps = 0;
    RefusingBackup refusing;
    const FlashBufferAllocator none = [](std::uint32_t) { return nullptr; };
    EXPECT_EQ(RunProcedure(tc.procedure, m, image, tc.refuseBackup ? &refusing : nullptr, expected,
                           tc.noBuffer ? none : FlashBufferAllocator{}),
              tc.code);
    EXPECT_EQ(m.io->unmaps, m.io->maps);
    EXPECT_EQ(m.io->unmaps, tc.opened ? 1u : 0u);
    EXPECT_EQ(m.bench->OpenMappings(), 0u);
    EXPECT_EQ(m.bench->OutstandingGrantRequests(), 0u);
    EXPECT_EQ(m.bench->SelectedChips(), 0u);
    EXPECT_EQ(m.table.slots[0].window, 0u);
}

constexpr const char* kPart = R"({"part":"W25X10CL","content":{"fill":"0x00"}})";
constexpr const char* kSmall = R"({"part":"W25X05CL"})";
constexpr const char* kStuck =
    R"({"part":"W25X10CL","faults":{"stuckBits":[{"address":"0x300","mask":"0x01"}]}})";
constexpr const char* kBarZero = R"("bar0":"0x0")";
constexpr const char* kNeverGranted = R"("grant":"never")";

using P = Procedure;
using S = StatusCode;

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcedureExits,
    ::testing::Values(
        ExitCase{"EraseNotOpened", P::Erase, kBarZero, kPart, S::SpiInitFail, false},
        ExitCase{"EraseNotGranted", P::Erase, kNeverGranted, kPart, S::SpiGrantFail, true},
        ExitCase{"EraseNoFlash", P::Erase, "", "", S::FlashNotDetected, true},
        ExitCase{"EraseBackupRefused", P::Erase, "", kPart, S::EraseFail, true, true},
        ExitCase{"EraseFails", P::Erase, "", kStuck, S::EraseFail, true},
        ExitCase{"ErasePasses", P::Erase, "", kPart, S::ErasePass, true},
        ExitCase{"UpdateNotOpened", P::Update, kBarZero, kPart, S::SpiInitFail, false},
        ExitCase{"UpdateNotGranted", P::Update, kNeverGranted, kPart, S::SpiGrantFail, true},
        ExitCase{"UpdateNoFlash", P::Update, "", "", S::FlashNotDetected, true},
        ExitCase{"UpdateTooSmall", P::Update, "", kSmall, S::FlashTooSmall, true, false,
                 128 * 1024},
        ExitCase{"UpdateBackupRefused", P::Update, "", kPart, S::UpdateFail, true, true},
        ExitCase{"UpdateFails", P::Update, "", kStuck, S::UpdateFail, true},
        ExitCase{"UpdatePasses", P::Update, "", kPart, S::UpdatePass, true},
        ExitCase{"KeepNotOpened", P::KeepTables, kBarZero, kPart, S::SpiInitFail, false},
        ExitCase{"KeepNoFlash", P::KeepTables, "", "", S::FlashNotDetected, true},
        ExitCase{"KeepImageTooLarge", P::KeepTables, "", kSmall, S::NoOperation, true, false,
                 128 * 1024},
        ExitCase{"KeepReads", P::KeepTables, "", kPart, S::NoOperation, true},
        ExitCase{"RestoreNotGranted", P::Restore, kNeverGranted, kPart, S::SpiGrantFail, true},
        ExitCase{"RestoreOtherBoard", P::Restore, "", kPart, S::NoOperation, true, false, 0, false},
        ExitCase{"RestoreBackupRefused", P::Restore, "", kPart, S::UpdateFail, true, true},
        ExitCase{"RestorePasses", P::Restore, "", kPart, S::UpdatePass, true},
        ExitCase{"ReadoutNotOpened", P::Readout, kBarZero, kPart, S::NoOperation, false},
        ExitCase{"ReadoutNotGranted", P::Readout, kNeverGranted, kPart, S::NoOperation, true},
        ExitCase{"ReadoutNoFlash", P::Readout, "", "", S::NoOperation, true},
        ExitCase{"ReadoutNoBuffer", P::Readout, "", kPart, S::NoOperation, true, false, 0, true,
                 true},
        ExitCase{"ReadoutReads", P::Readout, "", kPart, S::NoOperation, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct BrokenCase {
    const char* name;
    Procedure procedure;
    std::uint64_t atAccess; // register accesses after the open and detection
};

class ProcedureBrokenOff : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(ProcedureBrokenOff, AnExceptionMidOperationLeavesNothingMappedGrantedOrSelected) {
    const BrokenCase& tc = GetParam();
    Machine m("", kPart);
    ASSERT_TRUE(m.bench);
    const BoardIdentity expected = m.Identity();
    std::vector<std::uint8_t> image = Image(expected.flashSize);
    m.io->maps = 0;
    m.io->unmaps = 0;
    // Past the open (config read-modify-write, grant request and poll) and the detection.
    m.io->ThrowAtRegisterAccess(200 + tc.atAccess);
    EXPECT_THROW(RunProcedure(tc.procedure, m, image, nullptr, expected, {}), BrokenOff);
    EXPECT_EQ(m.io->maps, 1u);
    EXPECT_EQ(m.io->unmaps, 1u);
    EXPECT_EQ(m.bench->OpenMappings(), 0u);
    EXPECT_EQ(m.bench->OutstandingGrantRequests(), 0u);
    EXPECT_EQ(m.bench->SelectedChips(), 0u);
    EXPECT_EQ(m.table.slots[0].window, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcedureBrokenOff,
                         ::testing::Values(BrokenCase{"EraseEarly", P::Erase, 1},
                                           BrokenCase{"EraseLate", P::Erase, 5000},
                                           BrokenCase{"UpdateEarly", P::Update, 1},
                                           BrokenCase{"UpdateLate", P::Update, 50000},
                                           BrokenCase{"KeepTables", P::KeepTables, 700},
                                           BrokenCase{"Restore", P::Restore, 20000},
                                           BrokenCase{"Readout", P::Readout, 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel::test
