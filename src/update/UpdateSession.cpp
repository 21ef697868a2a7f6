#include "update/UpdateSession.h"

#include "flash/FlashBackup.h"
#include "hw/ControllerScan.h"
#include "platform/RecoveryStore.h"
#include "update/ControllerInfo.h"
#include "update/MatchVersionPattern.h"
#include "update/TableRecovery.h"
#include "update/WaitingRecords.h"

#include <algorithm>
#include <utility>

namespace nimbrel {

namespace {

std::string WithoutUnderscores(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '_') {
            out.push_back(c);
        }
    }
    return out;
}

// The version a slot is matched against under "/L": a board whose update was cut short still
// is the version its recovery record keeps.
std::string RestrictedVersion(const ControllerRecord& c, const SlotRunPlan& plan) {
    if (plan.recoveryStore == nullptr) {
        return c.flashVersionText;
    }
    return VersionForRestriction(*plan.recoveryStore, LocationOf(c), SlotIdentity(c),
                                 c.flashVersionText);
}

// What a planned slot's work comes to, for the plan's reader.
void NameAction(PlannedSlot& p, const SlotWork& work, const RunChoices& choices, bool updateRuns) {
    p.eraseFirst = work.erase && work.update;
    if (work.update) {
        p.action = choices.updateFirmware ? SlotAction::Update : SlotAction::RegisterTable;
        p.reason = SkipReason::None;
        return;
    }
    p.action = work.erase ? SlotAction::Erase : SlotAction::Skip;
    if (work.versionSkipped) {
        p.reason = SkipReason::VersionMismatch;
    } else if (choices.UpdateChosen() && !updateRuns) {
        p.reason = SkipReason::FileCheckFailed;
    } else {
        p.reason = work.erase ? SkipReason::None : SkipReason::NoOperationChosen;
    }
}

// Operations other than an update that keeps a table never touch records; they say so once,
// and name each worked-on controller whose own tables wait in a record they do not write back.
void NoteRecordsLeftAlone(RecoveryStore& store, const ControllerTable& table, RunPlan& run) {
    const auto& work = run.work.slots;
    const bool works = std::any_of(work.begin(), work.end(),
                                   [](const SlotWork& w) { return w.erase || w.update; });
    if (!works) {
        return;
    }
    const std::size_t records = store.List().size();
    if (records > 0) {
        run.recordsLeftAlone = std::to_string(records) + " recovery record(s) in " + store.Where() +
                               " left alone: only an update of the firmware that keeps a table "
                               "uses them";
    }
    for (const SlotWork& w : work) {
        const ControllerRecord& c = table.slots[w.slot];
        if ((!w.erase && !w.update) || c.bus == 0 || !RecordPending(store, LocationOf(c))) {
            continue;
        }
        run.slots[w.slot].recordNote =
            "Dev " + std::to_string(w.slot) + " (" + LocationOf(c).ToString() +
            "): its recovery record " + store.Where() + "/" + RecoveryRecordName(LocationOf(c)) +
            " is kept, and the tables it holds are not written back by this run";
    }
}

// The worked-on slots whose flash a copy would take as an earlier update cut it short: a record
// still waits at the location (looked at before any slot's work writes its own).
void NoteCutShort(RecoveryStore& store, RunPlan& run) {
    for (const SlotWork& w : run.work.slots) {
        const ControllerRecord& c = run.work.table.slots[w.slot];
        if ((w.erase || w.update || w.restore) && c.bus != 0 && w.slot < run.slots.size() &&
            RecordPending(store, LocationOf(c))) {
            run.slots[w.slot].cutShort = "an earlier update of this controller was cut short: its "
                                         "recovery record " +
                                         store.Where() + "/" + RecoveryRecordName(LocationOf(c)) +
                                         " waited when this copy was taken";
        }
    }
}

} // namespace

ControllerTable UpdateSession::Scan(HwAccess hw) {
    ControllerTable table{};
    ScanControllers(hw.io, table);
    return table;
}

void UpdateSession::Readout(HwAccess hw, ControllerTable& table) {
    for (std::size_t slot = 0; slot < table.count && slot < kMaxControllers; ++slot) {
        ReadControllerInfo(hw, table, slot);
    }
}

void UpdateSession::TakeTable(ControllerTable table) {
    controllers_ = std::move(table);
    slotStatus_.fill(StatusCode::NoOperation);
}

void UpdateSession::BeginRun() {
    lastOutcome_ = RunOutcome{};
    passCount_ = 0;
    failCount_ = 0;
    slotStatus_.fill(StatusCode::NoOperation);
}

void UpdateSession::NoteWriteProblem(std::string text) {
    lastOutcome_.writeProblems.push_back(std::move(text));
}

void UpdateSession::NoteStopped() {
    lastOutcome_.stopped = true;
}

void UpdateSession::CheckImage(const RunChoices& choices) {
    const FileCheckOptions check{.updateFirmware = choices.updateFirmware,
                                 .registerTableOnly = choices.registerTableOnly,
                                 .trustedKeys = choices.trustedKeys};
    fileCheckCode_ = CheckFirmwareFile(choices.firmwarePath, check, false, {}, image_);
    if (fileCheckCode_ == StatusCode::FileCheckPass) {
        return;
    }
    const std::size_t found = std::min<std::size_t>(controllers_.count, kMaxControllers);
    for (std::size_t i = 0; i < found; ++i) {
        if (choices.selection[i] == SlotSelection::Selected) {
            slotStatus_[i] = fileCheckCode_;
            ++failCount_;
        }
    }
}

void UpdateSession::UseRecords(bool keepsTables, RecoveryStore* recovery, SlotRunPlan& plan) const {
    if (recovery == nullptr || !keepsTables) {
        return;
    }
    plan.recoveryStore = recovery;
    plan.imageVersion = FlashVersionText(ImageVersion(image_.data, image_.size));
}

void UpdateSession::PlanSlot(const RunChoices& choices, bool updateRuns, std::size_t i,
                             RunPlan& run) const {
    PlannedSlot& p = run.slots.emplace_back();
    p.slot = i;
    const SlotSelection selected = choices.selection[i];
    if (selected == SlotSelection::NotSelected) {
        return;
    }
    SlotRunPlan& plan = run.work;
    SlotWork work{.slot = i, .startCode = slotStatus_[i]};
    // Only a byte of exactly 1 gets the empty-slot test; other values come from a
    // hand-edited settings file and are handled as they are.
    if (selected == SlotSelection::Selected && controllers_.slots[i].bus == 0) {
        work.startCode = StatusCode::NoDevice;
        work.counted = false;
        p.reason = SkipReason::NoDevice;
        plan.slots.push_back(work);
        return;
    }
    work.erase = choices.erase;
    if (updateRuns) {
        if (choices.versionPattern) {
            p.restrictedVersion = RestrictedVersion(controllers_.slots[i], plan);
        }
        if (choices.versionPattern &&
            MatchVersionPattern(*choices.versionPattern, WithoutUnderscores(p.restrictedVersion)) !=
                kVersionMatch) {
            work.versionSkipped = true;
            work.counted = false;
        } else {
            work.update = true;
        }
    }
    NameAction(p, work, choices, updateRuns);
    plan.slots.push_back(work);
}

RunPlan UpdateSession::Plan(const RunChoices& choices, RecoveryStore* recovery) {
    if (!choices.reportProblem.empty()) {
        RunPlan refused;
        refused.refusal = std::string(kReportUnwritableText) + choices.reportProblem;
        return refused;
    }
    const bool updateChosen = choices.UpdateChosen();
    if (updateChosen) {
        CheckImage(choices);
    }
    RunPlan run;
    if (recovery != nullptr) {
        run.recoveryWaiting = WaitingRecordLines(*recovery, controllers_);
    }
    run.eraseChosen = choices.erase;
    run.updateChosen = updateChosen;
    run.fileCheckCode = fileCheckCode_;
    run.versionPattern = choices.versionPattern.value_or(std::string());
    if (fileCheckCode_ == StatusCode::FileCheckPass) {
        run.imageVersion = ImageVersion(image_.data, image_.size);
    }
    SlotRunPlan& plan = run.work;
    plan.table = controllers_;
    plan.choices =
        UpdateChoices{.registerTableOnly = !choices.updateFirmware && choices.registerTableOnly,
                      .keepCustomerConfig = choices.keepCustomerConfig,
                      .keepRecordTable = choices.keepRecordTable};
    const bool updateRuns = updateChosen && fileCheckCode_ == StatusCode::FileCheckPass;
    // Only an update of the firmware that keeps a table writes and uses recovery records.
    const bool keepsTables = updateRuns && choices.updateFirmware &&
                             (plan.choices.keepCustomerConfig || plan.choices.keepRecordTable);
    UseRecords(keepsTables, recovery, plan);
    const std::size_t found = std::min<std::size_t>(controllers_.count, kMaxControllers);
    for (std::size_t i = 0; i < found; ++i) {
        PlanSlot(choices, updateRuns, i, run);
    }
    if (updateRuns) {
        // Each slot works on its own copy: a kept table read into one never reaches another.
        plan.image = image_.data;
        plan.imageSize =
            static_cast<std::uint32_t>(std::min<std::size_t>(image_.size, image_.data.size()));
    }
    if (recovery != nullptr && plan.recoveryStore == nullptr && !choices.dryRun) {
        NoteRecordsLeftAlone(*recovery, controllers_, run);
    }
    if (recovery != nullptr) {
        NoteCutShort(*recovery, run);
    }
    return run;
}

RunPlan UpdateSession::PlanRestore(RestoreRequest request, RecoveryStore* recovery) {
    RunPlan run;
    PlannedRestore& restore = run.restore.emplace();
    restore.file = request.file;
    restore.location = request.location;
    restore.loaded = request.loadProblem.empty();
    run.refusal = RestoreRefusal(request, restore);
    const std::size_t found = std::min<std::size_t>(controllers_.count, kMaxControllers);
    if (!run.refusal.empty()) {
        restore.slot.reset();
        restore.forcedIncomplete.reset();
        ++failCount_;
    }
    for (std::size_t i = 0; i < found; ++i) {
        PlannedSlot& p = run.slots.emplace_back();
        p.slot = i;
        if (restore.slot == i) {
            p.action = SlotAction::Restore;
            p.reason = SkipReason::None;
        }
    }
    if (!restore.slot) {
        return run;
    }
    run.work.slots.push_back(SlotWork{.slot = *restore.slot, .restore = true});
    run.work.table = controllers_;
    run.work.restoreIdentity = request.identity;
    run.work.restoreData = std::move(request.data);
    if (recovery != nullptr) {
        NoteCutShort(*recovery, run);
    }
    return run;
}

std::string UpdateSession::RestoreRefusal(const RestoreRequest& request,
                                          PlannedRestore& restore) const {
    if (!request.loadProblem.empty()) {
        return request.loadProblem;
    }
    const std::string location = request.location.ToString();
    const std::size_t found = std::min<std::size_t>(controllers_.count, kMaxControllers);
    for (std::size_t i = 0; i < found && !restore.slot; ++i) {
        if (LocationOf(controllers_.slots[i]) == request.location) {
            restore.slot = i;
        }
    }
    if (!restore.slot) {
        return "no controller at " + location;
    }
    if (const std::string differs =
            IdentityDifference(IdentityOf(controllers_.slots[*restore.slot]), request.identity);
        !differs.empty()) {
        return "the controller at " + location + " is not the one the backup was taken from (" +
               differs + ")";
    }
    if (request.incomplete && !request.force) {
        return "the backup " + request.file + " is incomplete (" + request.incompleteReason +
               "); give --force to write it all the same";
    }
    if (request.incomplete) {
        restore.forcedIncomplete = request.incompleteReason;
    }
    return {};
}

const RunOutcome& UpdateSession::Execute(HwAccess hw, const RunPlan& plan, WorkRunner& runner,
                                         RunObserver& observer) {
    TakePlanNotes(plan);
    if (!plan.refusal.empty()) {
        lastOutcome_.passCount = passCount_;
        lastOutcome_.failCount = failCount_;
        return lastOutcome_;
    }
    for (const PlannedSlot& p : plan.slots) {
        if (!p.recordNote.empty() && p.slot < kMaxControllers) {
            lastOutcome_.recordNotes[p.slot] = {p.recordNote};
        }
    }
    const SlotRunPlan& work = plan.work;
    AllocationFaults* faults = work.faults;
    // Called on the slots' threads: everything goes to the owner thread as a message.
    const SlotRunSink sink{
        .statusText =
            [&runner, &observer](std::size_t slot, std::string text) {
                runner.Post(
                    [&observer, slot, text = std::move(text)] { observer.SlotText(slot, text); });
            },
        .progress =
            [&runner, &observer, faults](std::size_t slot, FlashProgress report) {
                if (faults != nullptr) {
                    faults->ProgressReport();
                }
                runner.Post([&observer, slot, report] { observer.SlotProgress(slot, report); });
            },
        .finished =
            [this, &runner, &observer, &work](SlotResult result) {
                runner.Post([this, &observer, &work, result = std::move(result)] {
                    TakeResult(result);
                    if (work.backup != nullptr && result.slot < kMaxControllers) {
                        lastOutcome_.slots[result.slot]->backup = work.backup->Outcome(result.slot);
                    }
                    observer.SlotFinished(result);
                });
            }};
    runner.Run([&work, &sink, hw] { RunSlots(hw, work, sink); });
    // Out of memory even for passing a result on: the slot may have been touched, so it ends
    // failed, never as if nothing had been done.
    for (const SlotWork& w : work.slots) {
        if (w.counted && w.slot < kMaxControllers && !lastOutcome_.slots[w.slot]) {
            slotStatus_[w.slot] =
                w.update || w.restore ? StatusCode::UpdateFail : StatusCode::EraseFail;
            ++failCount_;
            SlotOutcome& lost = lastOutcome_.slots[w.slot].emplace();
            lost.code = slotStatus_[w.slot];
            lost.returned = false;
            if (work.backup != nullptr) {
                lost.backup = work.backup->Outcome(w.slot);
            }
            observer.SlotLost(w.slot);
        }
    }
    if (plan.restore && plan.restore->slot &&
        slotStatus_[*plan.restore->slot] == StatusCode::NoOperation) {
        // Start-up saw the right board; the restore's own access found another.
        lastOutcome_.restore->refused = "the controller or flash part at " +
                                        plan.restore->location.ToString() +
                                        " changed since start-up";
    }
    lastOutcome_.passCount = passCount_;
    lastOutcome_.failCount = failCount_;
    return lastOutcome_;
}

void UpdateSession::TakeResult(const SlotResult& result) {
    const std::size_t i = result.slot;
    if (i >= kMaxControllers) {
        return;
    }
    slotStatus_[i] = result.code;
    SlotOutcome& o = lastOutcome_.slots[i].emplace();
    o.code = result.code;
    o.counted = result.counted;
    o.started = result.started;
    o.attempts = result.attempts;
    o.realMs = result.realMs;
    o.clockMs = result.clockMs;
    o.recovery = result.recovery;
    o.problem = result.problem;
    if (!result.started) {
        ++lastOutcome_.notStarted;
    }
    if (result.record) {
        controllers_.slots[i] = *result.record;
    }
    if (result.counted) {
        Count(result.code);
    }
}

void UpdateSession::Count(StatusCode code) {
    if (IsPass(code)) {
        ++passCount_;
    } else {
        ++failCount_;
    }
}

StatusCode UpdateSession::CheckFile(std::string_view firmwarePath, const FileCheckOptions& options,
                                    const FileCheckMessage& message) {
    fileCheckCode_ = CheckFirmwareFile(firmwarePath, options, true, message, image_);
    return fileCheckCode_;
}

void UpdateSession::ForgetFileCheck() {
    fileCheckCode_ = StatusCode::FileNotChecked;
}

void UpdateSession::TakeDescription(const RunPlan& plan, const PlanDescription& description) {
    for (std::size_t i = 0; i < description.verdicts.size() && i < kMaxControllers; ++i) {
        lastOutcome_.verdicts[i] = description.verdicts[i];
    }
    TakePlanNotes(plan);
}

void UpdateSession::TakePlanNotes(const RunPlan& plan) {
    lastOutcome_.recoveryWaiting = plan.recoveryWaiting;
    if (plan.restore) {
        lastOutcome_.restore = RestoreOutcome{.slot = plan.restore->slot, .refused = plan.refusal};
    }
}

} // namespace nimbrel
