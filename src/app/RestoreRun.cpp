// --restore: a full flash backup written back onto the controller it came from, unattended.
// The backup is checked against its sidecar here; the session's plan checks the controller and
// flash part at the sidecar's location against the backup's identity before a byte is written.
#include "app/BackupFile.h"
#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "app/DeviceTable.h"
#include "app/Report.h"
#include "update/RestoreRequest.h"

#include <ostream>

namespace nimbrel {

namespace {

RestoreRequest LoadRestoreRequest(const std::string& path, bool force) {
    RestoreRequest request;
    request.force = force;
    LoadedBackup backup;
    if (!LoadBackup(path, backup, request.loadProblem)) {
        return request;
    }
    request.file = std::move(backup.file);
    request.location = backup.about.location;
    request.identity = backup.about.identity;
    request.incomplete = backup.about.incomplete;
    request.incompleteReason = std::move(backup.about.incompleteReason);
    request.data = std::move(backup.data);
    return request;
}

} // namespace

void CNimbrelDlg::OnRestore() {
    BeginProgress();
    SetRunControlsEnabled(false);
    session_.BeginRun();
    RunPlan plan = session_.PlanRestore(LoadRestoreRequest(app_.restoreFile, app_.restoreForce),
                                        app_.recovery);
    const PlannedRestore& restore = *plan.restore;
    if (restore.forcedIncomplete) {
        app_.err << "nimbrelwin: --force: writing the incomplete backup " << restore.file << " ("
                 << *restore.forcedIncomplete << ")\n"
                 << std::flush;
    }
    if (app_.dryRun) {
        FinishRestoreDryRun(plan);
        return;
    }
    if (restore.slot) {
        surface_.EnsureDeviceCellVisible(static_cast<int>(*restore.slot), kStatusColumn);
        RunOnWorkers(plan);
    } else {
        session_.Execute(Hw(), plan, runner_, *this);
    }
    const RestoreOutcome& outcome = *session_.lastOutcome().restore;

    SayAccessProblems();
    ShowStatuses();
    WriteRunReport(*this, ReportedRun::Restore);
    SetRunControlsEnabled(true);

    const bool passed = outcome.refused.empty() && IsPass(session_.slotStatus()[*outcome.slot]);
    const std::string location = restore.location.ToString();
    if (!outcome.refused.empty()) {
        app_.err << "nimbrelwin: restore refused, nothing written: " << outcome.refused << '\n';
    } else if (passed) {
        app_.out << "nimbrelwin: restore of " << location << " from " << restore.file
                 << " passed\n";
    } else {
        app_.err << "nimbrelwin: restore of " << location
                 << " failed: " << StatusText(session_.slotStatus()[*outcome.slot]) << '\n';
    }
    app_.out << std::flush;
    app_.err << std::flush;
    restorePassed_ = passed;
    app_.io.UnloadVeskIODriver();
    EndDialog(kIdCancel);
}

void CNimbrelDlg::FinishRestoreDryRun(const RunPlan& plan) {
    // Checked exactly as a restore checks; no flash, no backup copy, nothing else written.
    const PlanDescription description = plan.Describe(session_.controllers(), app_.recovery);
    session_.TakeDescription(plan, description);
    if (!plan.refusal.empty()) {
        app_.err << "nimbrelwin: restore refused, nothing written: " << plan.refusal << '\n';
    }
    for (const std::string& line : description.lines) {
        app_.out << line << '\n';
    }
    app_.out << std::flush;
    app_.err << std::flush;
    WriteRunReport(*this, ReportedRun::Restore);
    SetRunControlsEnabled(true);
    restorePassed_ = plan.refusal.empty();
    app_.io.UnloadVeskIODriver();
    EndDialog(kIdCancel);
}

} // namespace nimbrel
