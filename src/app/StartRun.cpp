// The Start command: one pass over the found controllers, the end-of-run display, the
// automatic-mode ending and the restart request. The controllers are worked on by a job off
// the owner thread (app/SlotRun.h); each slot's result comes back as a message.
#include "app/BackupDirectory.h"
#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "app/DeviceTable.h"
#include "app/ImageSignatureNotice.h"
#include "app/Report.h"
#include "app/ResultColours.h"
#include "image/FirmwareImage.h"
#include "platform/RecoveryStore.h"
#include "platform/SystemRestart.h"
#include "update/ControllerInfo.h"
#include "update/DryRun.h"
#include "update/MatchVersionPattern.h"
#include "update/SlotRun.h"
#include "update/TableRecovery.h"

#include <algorithm>
#include <ostream>
#include <string>

namespace nimbrel {

namespace {

constexpr std::string_view kAutoPassText = "OrvikFWUpgrage Success !";
constexpr std::string_view kAutoFailText = "OrvikFWUpgrage Fail !";
constexpr std::string_view kRestartQuestion =
    "Please reboot the system to make the new settings validate.";
constexpr std::string_view kRestartMessage = "Please wait to restart your computer....";
constexpr std::uint32_t kRestartGraceSeconds = 5;
constexpr std::string_view kOneAtATimeNote =
    "nimbrelwin: this machine's access library is not safe for concurrent use; "
    "controllers are done one at a time\n";

// The plan's word on each slot whose flash a copy would take as an earlier update cut it short.
CutShortFlashes CutShortFlashesOf(const RunPlan& plan) {
    CutShortFlashes cutShort;
    for (const PlannedSlot& p : plan.slots) {
        if (p.slot < cutShort.size()) {
            cutShort[p.slot] = p.cutShort;
        }
    }
    return cutShort;
}

} // namespace

void CNimbrelDlg::OnStart() {
    RunChoices choices = RunChoicesFromControls();
    choices.reportProblem = ReportProblem();
    if (!choices.reportProblem.empty()) {
        // Nothing is done: no settings saved, no controller touched.
        SayRefusal(session_.Plan(choices, app_.recovery).refusal, !switches_.autoMode);
        if (switches_.autoMode) {
            forcedExit_ = kExitAutoFailed;
            app_.io.UnloadVeskIODriver();
            EndDialog(kIdCancel);
        }
        return;
    }
    BeginProgress();
    session_.BeginRun();

    if (!app_.dryRun) {
        SaveSettingsNoted();
    }

    SetRunControlsEnabled(false);

    RunPlan run = session_.Plan(choices, app_.recovery);
    for (const std::string& line : run.recoveryWaiting) {
        app_.err << "nimbrelwin: " << line << '\n' << std::flush;
    }
    if (run.updateChosen) {
        SayImageSignature(!switches_.autoMode && !app_.dryRun);
    }
    if (app_.dryRun) {
        FinishDryRun(run);
        return;
    }
    SlotRunPlan& plan = run.work;
    for (const std::string& line : run.VersionSkipLines(session_.controllers())) {
        app_.err << "nimbrelwin: " << line << '\n' << std::flush;
    }
    plan.parallel = ParallelSlots();
    plan.stop = &Stop();
    SayRecordsLeftAlone(run);

    barCounted_.fill(false);
    barWaiting_.fill(false);
    for (const SlotWork& work : plan.slots) {
        barCounted_[work.slot] = work.counted;
        barWaiting_[work.slot] = work.counted;
        // A previous run's colour must not pass for this run's result.
        SetCellText(static_cast<int>(work.slot), kStatusColumn, "");
    }

    // The run shows its Status column; afterwards the list goes back to where it was.
    const int scrolledBefore = surface_.DeviceScrollPosition();
    if (!plan.slots.empty()) {
        surface_.EnsureDeviceCellVisible(static_cast<int>(plan.slots.front().slot), kStatusColumn);
    }

    RunOnWorkers(run);
    EndRun(run.updateChosen, scrolledBefore);
}

void CNimbrelDlg::SayRecordsLeftAlone(const RunPlan& run) {
    if (!run.recordsLeftAlone.empty()) {
        app_.err << "nimbrelwin: " << run.recordsLeftAlone << '\n';
    }
    for (const PlannedSlot& slot : run.slots) {
        if (!slot.recordNote.empty()) {
            app_.err << "nimbrelwin: " << slot.recordNote << '\n';
        }
    }
    app_.err << std::flush;
}

void CNimbrelDlg::EndRun(bool updateChosen, int scrolledBefore) {
    // A stop asked for at any time up to here ends the program once the run is shown.
    if (StopRequested()) {
        stopped_ = true;
        session_.NoteStopped();
        SayStopped(": the controllers in progress were finished, " +
                   std::to_string(session_.lastOutcome().notStarted) + " not started");
    }
    SayAccessProblems();
    ShowStatuses();
    SetRunControlsEnabled(true);
    SyncDeviceSelection(SelectionMode::SelectPresent);

    // After a stop no result box and no restart question: nobody may be there to answer, and
    // the machine is going down or the operator asked to quit. A stop while a box is open
    // counts the same; the front end closes the box as its No would.
    if (switches_.autoMode && !StopRequested()) {
        prompter_.ShowMessage(session_.passCount() > 0 ? kAutoPassText : kAutoFailText, "",
                              PromptButtons::Ok, PromptIcon::Default);
    }
    if (session_.passCount() > 0 && updateChosen && !StopRequested()) {
        RequestRestart();
    }
    if (StopRequested()) {
        stopped_ = true;
        session_.NoteStopped();
        SayStopped();
    }
    surface_.SetDeviceScrollPosition(scrolledBefore);
    // Written after the boxes, so a stop during them is in it.
    WriteRunReport(*this, switches_.autoMode ? ReportedRun::AutoStart : ReportedRun::Start);
    if (stopped_ || switches_.autoMode) {
        app_.io.UnloadVeskIODriver();
        EndDialog(kIdCancel);
    }
}

std::string CNimbrelDlg::ReportProblem() const {
    std::string problem;
    if (app_.report == nullptr) {
        return problem;
    }
    // Before the scan the controllers are not known yet: room for all of them.
    const std::size_t slots =
        session_.controllers().count > 0
            ? std::min<std::size_t>(session_.controllers().count, kMaxControllers)
            : kMaxControllers;
    if (app_.report->Probe(slots, problem)) {
        problem.clear();
    }
    return problem;
}

bool CNimbrelDlg::CheckReportWritable() {
    const std::string problem = ReportProblem();
    if (!problem.empty()) {
        SayRefusal(std::string(kReportUnwritableText) + problem, false);
    }
    return problem.empty();
}

void CNimbrelDlg::SayRefusal(const std::string& text, bool operatorStarted) {
    if (operatorStarted) {
        prompter_.ShowMessage(text, "", PromptButtons::Ok, PromptIcon::Default);
    } else {
        app_.err << "nimbrelwin: " << text << "; nothing was done\n" << std::flush;
    }
}

void CNimbrelDlg::FinishDryRun(const RunPlan& plan) {
    const PlanDescription description = plan.Describe(session_.controllers(), app_.recovery);
    if (const std::string line = DryRunSignatureLine(session_.image().signature); !line.empty()) {
        app_.out << line << '\n';
    }
    session_.TakeDescription(plan, description);
    for (const std::string& line : description.lines) {
        app_.out << line << '\n';
    }
    app_.out << std::flush;
    dryRunRunnable_ = description.cannotRun == 0;
    WriteRunReport(*this, switches_.autoMode ? ReportedRun::AutoStart : ReportedRun::Start);
    SetRunControlsEnabled(true);
    if (switches_.autoMode) {
        app_.io.UnloadVeskIODriver();
        EndDialog(kIdCancel);
    }
}

RunChoices CNimbrelDlg::RunChoicesFromControls() const {
    RunChoices choices = RunChoicesOf(options_);
    if (switches_.versionRestricted) {
        choices.versionPattern = switches_.versionPattern;
    }
    choices.dryRun = app_.dryRun;
    choices.trustedKeys = app_.trustedKeys;
    return choices;
}

std::size_t CNimbrelDlg::ParallelSlots() {
    // The setting is forced into 1 to kMaxJobs: 0 becomes 1 and 40 becomes 16. With 1 the access
    // library is not asked about concurrent use, so no note appears.
    const std::size_t wanted = std::clamp<std::size_t>(app_.jobs, 1, kMaxJobs);
    if (wanted == 1) {
        return 1;
    }
    if (!app_.io.ConcurrentUseSafe()) {
        // The flag lives in the dialog and is not reset by a new run, so repeated starts print the
        // note once.
        if (!oneAtATimeNoted_) {
            app_.err << kOneAtATimeNote << std::flush;
            oneAtATimeNoted_ = true;
        }
        return 1;
    }
    return wanted;
}

int CNimbrelDlg::BeginProgress() {
    const int found = FoundControllers();
    surface_.SetProgressRange(0, found);
    surface_.SetProgressColor(kProgressColour);
    surface_.SetProgressPos(0);
    progressPos_ = 0;
    return found;
}

void CNimbrelDlg::RunOnWorkers(RunPlan& plan) {
    if (app_.backups != nullptr) {
        app_.backups->BeginRun(CutShortFlashesOf(plan));
        plan.work.backup = app_.backups;
    }
    plan.work.faults = app_.allocationFaults;
    session_.Execute(Hw(), plan, runner_, *this);
}

void CNimbrelDlg::SlotText(std::size_t slot, const std::string& text) {
    SetCellText(static_cast<int>(slot), kStatusColumn, text);
}

void CNimbrelDlg::SlotProgress(std::size_t slot, const FlashProgress& report) {
    ShowSlotProgress(slot, report);
}

void CNimbrelDlg::SlotFinished(const SlotResult& result) {
    const std::size_t i = result.slot;
    if (!result.problem.empty()) {
        app_.err << "nimbrelwin: Dev " << i << ": the work broke off (" << result.problem
                 << "); the slot ends failed\n"
                 << std::flush;
    }
    if (!result.recovery.notices.empty()) {
        for (const std::string& line : result.recovery.notices) {
            app_.err << "nimbrelwin: " << line << '\n';
        }
        app_.err << std::flush;
    }
    const std::optional<SlotOutcome>& done = session_.lastOutcome().slots[i];
    if (done && done->backup && !done->backup->problem.empty()) {
        app_.err << "nimbrelwin: Dev " << i
                 << ": no backup, nothing erased: " << done->backup->problem << '\n'
                 << std::flush;
    }
    // The slot's Status text; a restore's slot says what it got even when not selected.
    const std::optional<RestoreOutcome>& restore = session_.lastOutcome().restore;
    const bool shown = RunChoicesOf(options_).selection[i] == SlotSelection::Selected ||
                       (restore && restore->slot == i);
    surface_.ShowSlotResult(i, StatusText(shown ? result.code : StatusCode::NoOperation));
    if (!result.counted) {
        return;
    }
    barWaiting_[i] = false;
    progressPos_ = BarPosition(barCounted_, barWaiting_);
    surface_.SetProgressRange(0, FoundControllers());
    surface_.SetProgressColor(session_.failCount() > 0 ? kProgressFailColour : kProgressColour);
    surface_.SetProgressPos(progressPos_);
}

void CNimbrelDlg::SlotLost(std::size_t slot) {
    barWaiting_[slot] = false;
    app_.err << "nimbrelwin: Dev " << slot << ": no result came back; the slot ends failed\n"
             << std::flush;
}

int CNimbrelDlg::FoundControllers() const {
    return static_cast<int>(std::min<std::size_t>(session_.controllers().count, kMaxControllers));
}

void CNimbrelDlg::ShowSlotProgress(std::size_t slot, const FlashProgress& report) {
    SetCellText(static_cast<int>(slot), kStatusColumn, SlotProgressText(report));
    surface_.ShowSlotProgress(slot, report);
}

void CNimbrelDlg::ShowStatuses() {
    const RunChoices choices = RunChoicesOf(options_);
    const std::size_t found = std::min<std::size_t>(session_.controllers().count, kMaxControllers);
    for (std::size_t i = 0; i < found; ++i) {
        ShowStatusCell(i, choices.selection[i] == SlotSelection::Selected
                              ? session_.slotStatus()[i]
                              : StatusCode::NoOperation);
    }
}

void CNimbrelDlg::NoteWriteProblem(std::string text) {
    app_.err << "nimbrelwin: " << text << '\n' << std::flush;
    session_.NoteWriteProblem(std::move(text));
}

void CNimbrelDlg::SaveSettingsNoted() {
    const SettingsSave save = SaveSettingsInCodePage(settingsPath_, options_);
    if (!save.written) {
        NoteWriteProblem("settings not saved: cannot write " + settingsPath_);
        return;
    }
    // Said at once: the next start would otherwise look for a file that is not there.
    for (const UnstorableText& kept : save.keptOld) {
        const std::string said = kept.key + " in " + settingsPath_ +
                                 " keeps its previous value: \"" + kept.text +
                                 "\" cannot be written in the system code page and has no short "
                                 "(8.3) name";
        if (surface_.ShowsWindow()) {
            prompter_.ShowMessage(said, "", PromptButtons::Ok, PromptIcon::Warning);
        } else {
            app_.err << "nimbrelwin: " << said << '\n' << std::flush;
        }
    }
}

// Once the dialog has ended the request is ignored. Otherwise the stop is marked and announced
// first, and then the normal cancel path is taken.
void CNimbrelDlg::OnStopRequest() {
    if (ended_) {
        return;
    }
    stopped_ = true;
    SayStopped();
    OnCancelCommand();
}

// Marks and announces a pending stop like OnStopRequest, but without issuing the cancel command,
// so the caller remains in charge of closing.
void CNimbrelDlg::SettleStop() {
    if (!StopRequested()) {
        return;
    }
    stopped_ = true;
    SayStopped();
}

void CNimbrelDlg::SayStopped(std::string_view detail) {
    // Several paths can announce the same stop, and only the first gets through. If OnStart has
    // already printed its line with the not-started count, its later plain call after the boxes
    // adds nothing.
    if (!Stop().FirstToSay()) {
        return;
    }
    app_.err << "nimbrelwin: stopped" << detail << '\n' << std::flush;
}

// OnStart writes the run report and does its automatic ending only after this returns, so the
// grace period must leave time for those steps.
void CNimbrelDlg::RequestRestart() {
    // A stop while the question is open closes it as No: nothing is restarted after one.
    if (prompter_.ShowMessage(kRestartQuestion, "", PromptButtons::YesNo, PromptIcon::Default) !=
            PromptAnswer::Yes ||
        StopRequested()) {
        return;
    }
    // Privileges and the refusal of the request are the backend's concern; neither is reported.
    app_.systemRestart.RestartMachine(kRestartGraceSeconds, kRestartMessage);
}

} // namespace nimbrel
