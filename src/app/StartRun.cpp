// The Start command: one pass over the found controllers, the end-of-run display, the
// automatic-mode ending and the restart request. The controllers are worked on by a job off
// the owner thread (app/SlotRun.h); each slot's result comes back as a message.
#include "app/BackupDirectory.h"
#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "app/DryRun.h"
#include "app/ImageSignatureNotice.h"
#include "app/Report.h"
#include "app/ResultColours.h"
#include "app/SlotRun.h"
#include "app/WaitingRecords.h"
#include "flash/TableRecovery.h"
#include "image/ControllerInfo.h"
#include "image/FirmwareImage.h"
#include "platform/RecoveryStore.h"
#include "platform/SystemRestart.h"
#include "ui/CListCtrlEx.h"
#include "update/MatchVersionPattern.h"

#include <algorithm>
#include <ostream>
#include <string>

namespace nimbrel {

namespace {

constexpr int kStatusColumn = 7;
constexpr std::string_view kAutoPassText = "OrvikFWUpgrage Success !";
constexpr std::string_view kAutoFailText = "OrvikFWUpgrage Fail !";
constexpr std::string_view kRestartQuestion =
    "Please reboot the system to make the new settings validate.";
constexpr std::string_view kRestartMessage = "Please wait to restart your computer....";
constexpr std::uint32_t kRestartGraceSeconds = 5;
constexpr std::string_view kOneAtATimeNote =
    "nimbrelwin: this machine's access library is not safe for concurrent use; "
    "controllers are done one at a time\n";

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
    return VersionForRestriction(*plan.recoveryStore, SlotIdentity(c), c.flashVersionText);
}

// What a real run says of a slot "/L" leaves out: the version it was matched against, which
// is the record's when a cut-short update's record decided.
std::string VersionSkipLine(std::size_t slot, std::string_view pattern, const std::string& matched,
                            const std::string& flash) {
    std::string line = "Dev " + std::to_string(slot) +
                       ": skipped, flash version does not match \"/L\" " + std::string(pattern) +
                       " (matched against " + matched;
    if (matched != flash) {
        line += ", the version its recovery record keeps; the flash reads " + flash;
    }
    return line + ")";
}

// Operations other than an update that keeps a table never touch records; they say so once,
// and name each worked-on controller whose own tables wait in a record they do not write back.
void NoteRecordsLeftAlone(RecoveryStore& store, std::ostream& err, const SlotRunPlan& plan,
                          const ControllerTable& table, RunReport* report) {
    const bool works = std::any_of(plan.slots.begin(), plan.slots.end(),
                                   [](const SlotWork& w) { return w.erase || w.update; });
    if (!works) {
        return;
    }
    const std::size_t records = store.List().size();
    if (records > 0) {
        err << "nimbrelwin: " << records << " recovery record(s) in " << store.Where()
            << " left alone: only an update of the firmware that keeps a table uses them\n";
    }
    for (const SlotWork& w : plan.slots) {
        const ControllerRecord& c = table.slots[w.slot];
        RecoveryIdentity at;
        at.bus = c.bus;
        at.device = c.device;
        at.function = c.function;
        if ((!w.erase && !w.update) || c.bus == 0 || !RecordPending(store, at)) {
            continue;
        }
        const std::string line =
            "Dev " + std::to_string(w.slot) + " (" +
            RecordLocationText(c.bus, c.device, c.function) + "): its recovery record " +
            store.Where() + "/" + RecoveryRecordName(c.bus, c.device, c.function) +
            " is kept, and the tables it holds are not written back by this run";
        err << "nimbrelwin: " << line << '\n';
        if (report != nullptr) {
            report->SetSlotRecovery(w.slot, SlotRecovery{{}, {line}});
        }
    }
    err << std::flush;
}

// The slots whose flash a copy would take as an earlier update cut it short: a record still
// waits at the location (looked at before any slot's work writes its own).
CutShortFlashes CutShortFlashesOf(RecoveryStore& store, const SlotRunPlan& plan) {
    CutShortFlashes cutShort;
    for (const SlotWork& w : plan.slots) {
        const ControllerRecord& c = plan.table.slots[w.slot];
        RecoveryIdentity at;
        at.bus = c.bus;
        at.device = c.device;
        at.function = c.function;
        if ((w.erase || w.update || w.restore) && c.bus != 0 && RecordPending(store, at)) {
            cutShort[w.slot] = "an earlier update of this controller was cut short: its "
                               "recovery record " +
                               store.Where() + "/" +
                               RecoveryRecordName(c.bus, c.device, c.function) +
                               " waited when this copy was taken";
        }
    }
    return cutShort;
}

} // namespace

void CNimbrelDlg::OnStart() {
    if (!CheckReportWritable(!switches_.autoMode)) {
        // Nothing is done: no settings saved, no controller touched.
        if (switches_.autoMode) {
            forcedExit_ = kExitAutoFailed;
            app_.io.UnloadVeskIODriver();
            EndDialog(kIdCancel);
        }
        return;
    }
    const int n = BeginProgress();
    const auto found = static_cast<std::size_t>(n);
    writeProblems_.clear();
    notStarted_ = 0;

    if (!app_.dryRun) {
        SaveSettingsNoted();
    }

    SetRunControlsEnabled(false);
    passCount_ = 0;
    failCount_ = 0;
    slotStatus_.fill(StatusCode::NoOperation);

    if (app_.recovery != nullptr) {
        const std::vector<std::string> waiting = WaitingRecordLines(*app_.recovery, controllers_);
        for (const std::string& line : waiting) {
            app_.err << "nimbrelwin: " << line << '\n' << std::flush;
        }
        if (app_.report != nullptr) {
            app_.report->SetRecoveryWaiting(waiting);
        }
    }

    const bool eraseChosen = options_.eraseOnly == 1;
    const bool updateChosen = options_.updateFirmware == 1 || options_.registerTableOnly == 1;

    if (updateChosen) {
        const FileCheckOptions check{.updateFirmware = options_.updateFirmware == 1,
                                     .registerTableOnly = options_.registerTableOnly == 1,
                                     .trustedKeys = app_.trustedKeys};
        fileCheckCode_ = CheckFirmwareFile(options_.firmwarePath, check, false, {}, image_);
        SayImageSignature(!switches_.autoMode && !app_.dryRun);
        if (fileCheckCode_ != StatusCode::FileCheckPass) {
            for (std::size_t i = 0; i < found; ++i) {
                if (options_.deviceSelected[i] == 1) {
                    slotStatus_[i] = fileCheckCode_;
                    ++failCount_;
                }
            }
        }
    }

    // What each slot is to get, decided here on the owner thread from the options.
    SlotRunPlan plan;
    plan.choices = UpdateChoices{.registerTableOnly = options_.updateFirmware != 1 &&
                                                      options_.registerTableOnly == 1,
                                 .keepCustomerConfig = options_.keepCustomerConfig == 1,
                                 .keepRecordTable = options_.keepRecordTable == 1};
    const bool updateRuns = updateChosen && fileCheckCode_ == StatusCode::FileCheckPass;
    // Only an update of the firmware that keeps a table writes and uses recovery records.
    const bool keepsTables = updateRuns && options_.updateFirmware == 1 &&
                             (plan.choices.keepCustomerConfig || plan.choices.keepRecordTable);
    if (keepsTables && app_.recovery != nullptr) {
        plan.recoveryStore = app_.recovery;
        const std::size_t size = std::min<std::size_t>(image_.size, image_.data.size());
        const auto version = FindFlashVersion(image_.data.data(), static_cast<std::uint32_t>(size));
        plan.imageVersion = version ? FormatFlashVersion(*version) : std::string(kNoneText);
    }
    std::vector<std::string> skipLines;
    for (std::size_t i = 0; i < found; ++i) {
        const std::uint8_t selected = options_.deviceSelected[i];
        if (selected == 0) {
            continue;
        }
        SlotWork work{.slot = i, .startCode = slotStatus_[i]};
        // Only a byte of exactly 1 gets the empty-slot test; other values come from a
        // hand-edited settings file and are handled as they are.
        if (selected == 1 && controllers_.slots[i].bus == 0) {
            work.startCode = StatusCode::NoDevice;
            work.counted = false;
            plan.slots.push_back(work);
            continue;
        }
        work.erase = eraseChosen;
        if (updateRuns) {
            const std::string matched = switches_.versionRestricted
                                            ? RestrictedVersion(controllers_.slots[i], plan)
                                            : std::string();
            if (switches_.versionRestricted &&
                MatchVersionPattern(switches_.versionPattern, WithoutUnderscores(matched)) !=
                    kVersionMatch) {
                work.versionSkipped = true;
                work.counted = false;
                skipLines.push_back(VersionSkipLine(i, switches_.versionPattern, matched,
                                                    controllers_.slots[i].flashVersionText));
            } else {
                work.update = true;
            }
        }
        plan.slots.push_back(work);
    }
    if (updateRuns) {
        // Each slot works on its own copy: a kept table read into one never reaches another.
        plan.image = image_.data;
        plan.imageSize =
            static_cast<std::uint32_t>(std::min<std::size_t>(image_.size, image_.data.size()));
    }
    if (app_.dryRun) {
        FinishDryRun(plan, plan.imageSize);
        return;
    }
    for (const std::string& line : skipLines) {
        app_.err << "nimbrelwin: " << line << '\n' << std::flush;
    }
    plan.table = controllers_;
    plan.parallel = ParallelSlots();
    plan.stop = &Stop();
    plan.faults = app_.allocationFaults;
    if (app_.recovery != nullptr && plan.recoveryStore == nullptr) {
        NoteRecordsLeftAlone(*app_.recovery, app_.err, plan, controllers_, app_.report);
    }

    barCounted_.fill(false);
    barWaiting_.fill(false);
    for (const SlotWork& work : plan.slots) {
        barCounted_[work.slot] = work.counted;
        barWaiting_[work.slot] = work.counted;
        // A previous run's colour must not pass for this run's result.
        SetCellText(static_cast<int>(work.slot), kStatusColumn, "");
    }

    // The run shows its Status column; afterwards the list goes back to where it was.
    const int scrolledBefore = surface_.DeviceList().HorizontalScrollPosition();
    if (!plan.slots.empty()) {
        surface_.DeviceList().EnsureCellVisible(static_cast<int>(plan.slots.front().slot),
                                                kStatusColumn);
    }

    RunOnWorkers(plan, n);
    // Out of memory even for passing a result on: the slot may have been touched, so it ends
    // failed, never as if nothing had been done.
    for (const SlotWork& work : plan.slots) {
        if (barWaiting_[work.slot]) {
            barWaiting_[work.slot] = false;
            slotStatus_[work.slot] =
                work.update || work.restore ? StatusCode::UpdateFail : StatusCode::EraseFail;
            ++failCount_;
            app_.err << "nimbrelwin: Dev " << work.slot
                     << ": no result came back; the slot ends failed\n"
                     << std::flush;
        }
    }

    // A stop asked for at any time up to here ends the program once the run is shown.
    if (StopRequested()) {
        stopped_ = true;
        SayStopped(": the controllers in progress were finished, " + std::to_string(notStarted_) +
                   " not started");
    }
    SayAccessProblems();
    ShowStatuses();
    SetRunControlsEnabled(true);
    SyncDeviceSelection(SelectionMode::SelectPresent);

    // After a stop no result box and no restart question: nobody may be there to answer, and
    // the machine is going down or the operator asked to quit. A stop while a box is open
    // counts the same; the front end closes the box as its No would.
    if (switches_.autoMode && !StopRequested()) {
        prompter_.ShowMessage(passCount_ > 0 ? kAutoPassText : kAutoFailText, "", PromptButtons::Ok,
                              PromptIcon::Default);
    }
    if (passCount_ > 0 && updateChosen && !StopRequested()) {
        RequestRestart();
    }
    if (StopRequested()) {
        stopped_ = true;
        SayStopped();
    }
    surface_.DeviceList().SetHorizontalScrollPosition(scrolledBefore);
    // Written after the boxes, so a stop during them is in it.
    WriteRunReport(*this, switches_.autoMode ? ReportedRun::AutoStart : ReportedRun::Start);
    if (stopped_ || switches_.autoMode) {
        app_.io.UnloadVeskIODriver();
        EndDialog(kIdCancel);
    }
}

bool CNimbrelDlg::CheckReportWritable(bool operatorStarted) {
    if (app_.report == nullptr) {
        return true;
    }
    std::string problem;
    // Before the scan the controllers are not known yet: room for all of them.
    const std::size_t slots = controllers_.count > 0
                                  ? std::min<std::size_t>(controllers_.count, kMaxControllers)
                                  : kMaxControllers;
    if (app_.report->Probe(slots, problem)) {
        return true;
    }
    const std::string text = "The report file cannot be written: " + problem;
    if (operatorStarted) {
        prompter_.ShowMessage(text, "", PromptButtons::Ok, PromptIcon::Default);
    } else {
        app_.err << "nimbrelwin: " << text << "; nothing was done\n" << std::flush;
    }
    return false;
}

void CNimbrelDlg::FinishDryRun(const SlotRunPlan& plan, std::uint32_t imageSize) {
    const std::size_t found = std::min<std::size_t>(controllers_.count, kMaxControllers);
    std::optional<std::string> imageVersion;
    if (fileCheckCode_ == StatusCode::FileCheckPass) {
        imageVersion = ImageVersionText(image_.data, image_.size);
    }
    const DryRunInput input{.eraseChosen = options_.eraseOnly == 1,
                            .updateChosen =
                                options_.updateFirmware == 1 || options_.registerTableOnly == 1,
                            .imageSize = imageSize,
                            .imageVersion = imageVersion,
                            .versionPattern = switches_.versionPattern};
    if (const std::string line = DryRunSignatureLine(image_.signature); !line.empty()) {
        app_.out << line << '\n';
    }
    std::size_t wouldRun = 0;
    std::size_t cannotRun = 0;
    auto work = plan.slots.begin();
    for (std::size_t i = 0; i < found; ++i) {
        const ControllerRecord& record = controllers_.slots[i];
        DryRunVerdict verdict{
            .selected = false, .wouldRun = false, .canRun = true, .action = "none", .reason = {}};
        if (work != plan.slots.end() && work->slot == i) {
            verdict = JudgeSlot(*work, record, input);
            if (verdict.action == "skip") {
                // Say which version "/L" was matched against when a record decided it.
                const std::string matched = RestrictedVersion(record, plan);
                if (matched != record.flashVersionText) {
                    verdict.reason +=
                        " (matched against " + matched + ", the version its recovery record keeps)";
                }
            }
            ++work;
            if (app_.recovery != nullptr && record.bus != 0) {
                // The lengths an update would keep, when it keeps any and so uses records.
                const std::optional<KeptTableLengths> kept =
                    plan.recoveryStore != nullptr
                        ? std::optional(KeptLengths(plan.choices, imageSize))
                        : std::nullopt;
                JudgeRecovery(verdict, record, *app_.recovery, SlotRecoveryIdentity(i), kept,
                              ControllerLocations(controllers_));
            }
        }
        wouldRun += verdict.wouldRun ? 1 : 0;
        cannotRun += verdict.canRun ? 0 : 1;
        app_.out << DryRunLine(i, verdict, record, imageVersion) << '\n';
        if (app_.report != nullptr) {
            app_.report->SetDryRunVerdict(i, verdict);
        }
    }
    app_.out << "Dry run: nothing was erased or written; " << wouldRun
             << " controller(s) would be worked on, " << cannotRun << " could not be\n"
             << std::flush;
    dryRunRunnable_ = cannotRun == 0;
    WriteRunReport(*this, switches_.autoMode ? ReportedRun::AutoStart : ReportedRun::Start);
    SetRunControlsEnabled(true);
    if (switches_.autoMode) {
        app_.io.UnloadVeskIODriver();
        EndDialog(kIdCancel);
    }
}

RecoveryIdentity CNimbrelDlg::SlotRecoveryIdentity(std::size_t slot) {
    return SlotIdentity(controllers_.slots[slot]);
}

std::size_t CNimbrelDlg::ParallelSlots() {
    const std::size_t wanted = std::clamp<std::size_t>(app_.jobs, 1, kMaxJobs);
    if (wanted == 1) {
        return 1;
    }
    if (!app_.io.ConcurrentUseSafe()) {
        if (!oneAtATimeNoted_) {
            app_.err << kOneAtATimeNote << std::flush;
            oneAtATimeNoted_ = true;
        }
        return 1;
    }
    return wanted;
}

int CNimbrelDlg::BeginProgress() {
    const int found = static_cast<int>(std::min<std::size_t>(controllers_.count, kMaxControllers));
    surface_.SetProgressRange(0, found);
    surface_.SetProgressColor(kProgressColour);
    surface_.SetProgressPos(0);
    progressPos_ = 0;
    return found;
}

void CNimbrelDlg::RunOnWorkers(SlotRunPlan& plan, int found) {
    if (app_.backups != nullptr) {
        app_.backups->BeginRun(app_.recovery != nullptr ? CutShortFlashesOf(*app_.recovery, plan)
                                                        : CutShortFlashes{});
        plan.backup = app_.backups;
    }
    const SlotRunSink sink{
        .statusText =
            [this](std::size_t slot, std::string text) {
                runner_.Post([this, slot, text = std::move(text)] {
                    SetCellText(static_cast<int>(slot), kStatusColumn, text);
                });
            },
        .progress =
            [this](std::size_t slot, FlashProgress report) {
                if (app_.allocationFaults != nullptr) {
                    app_.allocationFaults->ProgressReport();
                }
                runner_.Post([this, slot, report] { ShowSlotProgress(slot, report); });
            },
        .finished =
            [this, found](SlotResult result) {
                runner_.Post(
                    [this, found, result = std::move(result)] { FinishSlot(result, found); });
            }};
    HwAccess hw = Hw();
    runner_.Run([&plan, &sink, hw]() mutable { RunSlots(hw, plan, sink); });
}

void CNimbrelDlg::FinishSlot(const SlotResult& result, int found) {
    const std::size_t i = result.slot;
    slotStatus_[i] = result.code;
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
    RecordSlotRecoveryForReport(*this, i, result.recovery);
    if (app_.backups != nullptr && !app_.backups->Outcome(i).problem.empty()) {
        app_.err << "nimbrelwin: Dev " << i
                 << ": no backup, nothing erased: " << app_.backups->Outcome(i).problem << '\n'
                 << std::flush;
    }
    if (result.started) {
        RecordSlotTimeForReport(*this, i, result.realMs, result.clockMs);
    } else {
        ++notStarted_;
    }
    RecordSlotAttemptsForReport(*this, i, result.attempts);
    // The slot's Status text; a restore's slot says what it got even when not selected.
    const bool shown = options_.deviceSelected[i] == 1 || restoreSlot_ == i;
    surface_.ShowSlotResult(i, StatusText(shown ? result.code : StatusCode::NoOperation));
    if (result.record) {
        controllers_.slots[i] = *result.record;
    }
    if (!result.counted) {
        return;
    }
    if (IsPass(result.code)) {
        ++passCount_;
    } else {
        ++failCount_;
    }
    barWaiting_[i] = false;
    progressPos_ = BarPosition(barCounted_, barWaiting_);
    surface_.SetProgressRange(0, found);
    surface_.SetProgressColor(failCount_ > 0 ? kProgressFailColour : kProgressColour);
    surface_.SetProgressPos(progressPos_);
}

void CNimbrelDlg::ShowSlotProgress(std::size_t slot, const FlashProgress& report) {
    SetCellText(static_cast<int>(slot), kStatusColumn, SlotProgressText(report));
    surface_.ShowSlotProgress(slot, report);
}

void CNimbrelDlg::ShowStatuses() {
    const std::size_t found = std::min<std::size_t>(controllers_.count, kMaxControllers);
    for (std::size_t i = 0; i < found; ++i) {
        const int row = static_cast<int>(i);
        if (options_.deviceSelected[i] != 1) {
            SetCellText(row, kStatusColumn, StatusText(StatusCode::NoOperation));
            continue;
        }
        const StatusCode code = slotStatus_[i];
        switch (StatusClass(code)) {
        case ResultClass::Pass:
            SetStatusPass(row, StatusText(code));
            break;
        case ResultClass::Neutral:
            SetCellText(row, kStatusColumn, StatusText(code));
            break;
        case ResultClass::Fail:
            SetStatusFail(row, StatusText(code));
            break;
        }
    }
}

void CNimbrelDlg::NoteWriteProblem(std::string text) {
    app_.err << "nimbrelwin: " << text << '\n' << std::flush;
    writeProblems_.push_back(std::move(text));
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

void CNimbrelDlg::OnStopRequest() {
    if (ended_) {
        return;
    }
    stopped_ = true;
    SayStopped();
    OnCancelCommand();
}

void CNimbrelDlg::SettleStop() {
    if (!StopRequested()) {
        return;
    }
    stopped_ = true;
    SayStopped();
}

void CNimbrelDlg::SayStopped(std::string_view detail) {
    if (!Stop().FirstToSay()) {
        return;
    }
    app_.err << "nimbrelwin: stopped" << detail << '\n' << std::flush;
}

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
