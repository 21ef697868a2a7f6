#pragma once
// The update engine's state: the controllers found, the loaded image and every slot's result.
// One owner (the dialog that holds it as a member) uses it, on one thread; the scan's work may
// run on another thread on a table of its own, which becomes the session's when it ends.

#include "hw/ControllerTable.h"
#include "hw/HwAccess.h"
#include "update/FirmwareFileCheck.h"
#include "update/RestoreRequest.h"
#include "update/RunChoices.h"
#include "update/RunObserver.h"
#include "update/RunOutcome.h"
#include "update/RunPlan.h"
#include "update/StatusCode.h"
#include "update/WorkRunner.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nimbrel {

class RecoveryStore;

class UpdateSession {
  public:
    // The scan's work, safe away from the owner thread. Scan: a fresh table of the supported
    // controllers on the bus. Readout: each found controller's flash part, capacity and version
    // read into its record, texts and typed values.
    static ControllerTable Scan(HwAccess hw);
    static void Readout(HwAccess hw, ControllerTable& table);

    // A scanned table becomes the session's; every slot's result is cleared with the old one.
    void TakeTable(ControllerTable table);
    // A run begins: both counts, every slot's code and the last outcome are cleared. What the
    // run then notes, plans and executes goes into the new outcome.
    void BeginRun();
    // The run's front end could not write a file it keeps (settings, device log).
    void NoteWriteProblem(std::string text);
    // A stop request ended the run.
    void NoteStopped();
    // Counts a handled slot's final code: passed for ErasePass and UpdatePass, else failed.
    void Count(StatusCode code);

    // Decides a run on the table as the last scan left it, after BeginRun. With an update
    // chosen it checks the firmware file first (the image and fileCheckCode are the session's);
    // a failed check is written into every selected slot and counted. The "/L" match and the
    // recovery record lookups are made here, once. recovery: where updates that keep tables
    // keep their records (null: nowhere).
    // A report file that cannot be written refuses the run before anything else: nothing is
    // checked, counted or changed, and the plan's refusal says why.
    RunPlan Plan(const RunChoices& choices, RecoveryStore* recovery);
    // A restore, after BeginRun: the backup's bytes written back onto the controller and part
    // they were taken from, one Restore slot. The backup must have loaded, a controller must
    // sit at its location with its identity, and an incomplete copy needs force; otherwise the
    // plan is refused (nothing is written) and counts as failed.
    // recovery: where pending records say a slot's flash was cut short (null: nowhere).
    RunPlan PlanRestore(RestoreRequest request, RecoveryStore* recovery = nullptr);

    // After BeginRun. A refused plan does no work: its outcome only says why. Otherwise runs the
    // plan's work through runner (away from the owner thread, as the runner does it) and takes in
    // every slot's result on the owner thread as it comes back: its code, the record its procedure
    // left, the counts. observer hears of each step after that. A counted slot whose result never
    // comes back ends failed. Returns what the run did, also kept in lastOutcome.
    const RunOutcome& Execute(HwAccess hw, const RunPlan& plan, WorkRunner& runner,
                              RunObserver& observer);

    // The operator's file check ("Check FW"): the image it loads is the session's, as is its
    // code, which stands until the next check.
    StatusCode CheckFile(std::string_view firmwarePath, const FileCheckOptions& options,
                         const FileCheckMessage& message);
    // Start-up: no file has been checked.
    void ForgetFileCheck();
    // A dry run: what the plan's description says of each slot, kept in the last outcome.
    void TakeDescription(const RunPlan& plan, const PlanDescription& description);
    // One slot's result as it comes back: its code, its outcome, the record its procedure
    // left, and the counts when it is counted. Execute takes every result this way.
    void TakeResult(const SlotResult& result);

    const ControllerTable& controllers() const { return controllers_; }
    const FirmwareImage& image() const { return image_; }
    StatusCode fileCheckCode() const { return fileCheckCode_; }
    const std::array<StatusCode, kMaxControllers>& slotStatus() const { return slotStatus_; }
    std::uint32_t passCount() const { return passCount_; }
    std::uint32_t failCount() const { return failCount_; }
    const RunOutcome& lastOutcome() const { return lastOutcome_; }

  private:
    // Plan's steps: the file check (a failure written into every selected slot and counted),
    // the record store an update that keeps tables uses, one slot.
    void CheckImage(const RunChoices& choices);
    void UseRecords(bool keepsTables, RecoveryStore* recovery, SlotRunPlan& plan) const;
    void PlanSlot(const RunChoices& choices, bool updateRuns, std::size_t slot, RunPlan& run) const;
    // A restore's checks in their order; sets the slot they found. Empty when all passed.
    std::string RestoreRefusal(const RestoreRequest& request, PlannedRestore& restore) const;
    // What the plan decided that the outcome reports whether or not work runs: the waiting
    // records and the restore's slot or refusal.
    void TakePlanNotes(const RunPlan& plan);

    ControllerTable controllers_{};
    FirmwareImage image_{}; // filled by the file check; each run's slots get copies
    StatusCode fileCheckCode_ = StatusCode::FileNotChecked;
    std::array<StatusCode, kMaxControllers> slotStatus_{};
    std::uint32_t passCount_ = 0;
    std::uint32_t failCount_ = 0;
    RunOutcome lastOutcome_; // the last Execute's
};

} // namespace nimbrel
