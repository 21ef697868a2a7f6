// --restore: a full flash backup written back onto the controller it came from, unattended.
// The backup is checked against its sidecar, and the controller and flash part at the
// sidecar's location against the backup's identity, before a single byte is written.
#include "app/BackupDirectory.h"
#include "app/BackupFile.h"
#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "app/DeviceTable.h"
#include "app/Report.h"
#include "app/ResultColours.h"
#include "update/DryRun.h"
#include "update/SlotRun.h"

#include <algorithm>
#include <ostream>

namespace nimbrel {

void CNimbrelDlg::OnRestore() {
    const int n = BeginProgress();
    const auto found = static_cast<std::size_t>(n);
    SetRunControlsEnabled(false);
    session_.BeginRun();
    restoreSlot_.reset();
    restoreProblem_.clear();

    LoadedBackup backup;
    std::string problem;
    std::size_t slot = found;
    std::string location;
    if (LoadBackup(app_.restoreFile, backup, problem)) {
        const BackupSidecar& about = backup.about;
        location = about.location.ToString();
        for (std::size_t i = 0; i < found && slot == found; ++i) {
            const ControllerRecord& c = session_.controllers().slots[i];
            if (LocationOf(c) == about.location) {
                slot = i;
            }
        }
        if (slot == found) {
            problem = "no controller at " + location;
        } else if (const std::string differs = IdentityDifference(
                       IdentityOf(session_.controllers().slots[slot]), about.identity);
                   !differs.empty()) {
            problem = "the controller at " + location +
                      " is not the one the backup was taken from (" + differs + ")";
        } else if (about.incomplete && !app_.restoreForce) {
            problem = "the backup " + backup.file + " is incomplete (" + about.incompleteReason +
                      "); give --force to write it all the same";
        } else if (about.incomplete) {
            app_.err << "nimbrelwin: --force: writing the incomplete backup " << backup.file << " ("
                     << about.incompleteReason << ")\n"
                     << std::flush;
        }
    }

    if (app_.dryRun) {
        FinishRestoreDryRun(found, slot, location, backup.file, problem);
        return;
    }
    if (problem.empty()) {
        restoreSlot_ = slot;
        RunPlan plan = session_.PlanRestore(slot, backup.about.identity, std::move(backup.data));
        surface_.EnsureDeviceCellVisible(static_cast<int>(slot), kStatusColumn);
        RunOnWorkers(plan);
        if (session_.slotStatus()[slot] == StatusCode::NoOperation) {
            // Start-up saw the right board; the restore's own access found another.
            problem = "the controller or flash part at " + location + " changed since start-up";
        }
    } else {
        session_.CountRefused();
    }
    restoreProblem_ = problem;

    SayAccessProblems();
    ShowStatuses();
    WriteRunReport(*this, ReportedRun::Restore);
    SetRunControlsEnabled(true);

    const bool passed = problem.empty() && IsPass(session_.slotStatus()[slot]);
    if (!problem.empty()) {
        app_.err << "nimbrelwin: restore refused, nothing written: " << problem << '\n';
    } else if (passed) {
        app_.out << "nimbrelwin: restore of " << location << " from " << backup.file << " passed\n";
    } else {
        app_.err << "nimbrelwin: restore of " << location
                 << " failed: " << StatusText(session_.slotStatus()[slot]) << '\n';
    }
    app_.out << std::flush;
    app_.err << std::flush;
    restorePassed_ = passed;
    app_.io.UnloadVeskIODriver();
    EndDialog(kIdCancel);
}

void CNimbrelDlg::FinishRestoreDryRun(std::size_t found, std::size_t slot,
                                      const std::string& location, const std::string& file,
                                      const std::string& problem) {
    // Checked exactly as a restore checks; no flash, no backup copy, nothing else written.
    const bool wouldRun = problem.empty();
    if (wouldRun) {
        restoreSlot_ = slot;
    } else {
        session_.CountRefused();
    }
    restoreProblem_ = problem;
    for (std::size_t i = 0; i < found; ++i) {
        DryRunVerdict verdict{
            .selected = false, .wouldRun = false, .canRun = true, .action = "none", .reason = {}};
        if (wouldRun && i == slot) {
            verdict = DryRunVerdict{.selected = true,
                                    .wouldRun = true,
                                    .canRun = true,
                                    .action = "restore",
                                    .reason = {}};
            const ControllerRecord& c = session_.controllers().slots[i];
            app_.out << "Dev " << i << ": would restore " << file << " (" << c.spiNameText
                     << ", flash " << c.flashVersionText << ")\n";
        }
        session_.TakeVerdict(i, verdict);
    }
    if (wouldRun) {
        app_.out << "Dry run: nothing was erased or written; the restore of " << location
                 << " would go ahead\n";
    } else {
        app_.err << "nimbrelwin: restore refused, nothing written: " << problem << '\n';
        app_.out << "Dry run: nothing was erased or written; the restore would be refused\n";
    }
    app_.out << std::flush;
    app_.err << std::flush;
    WriteRunReport(*this, ReportedRun::Restore);
    SetRunControlsEnabled(true);
    restorePassed_ = wouldRun;
    app_.io.UnloadVeskIODriver();
    EndDialog(kIdCancel);
}

} // namespace nimbrel
