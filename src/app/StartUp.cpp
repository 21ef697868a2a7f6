// The main dialog's start-up sequence, the command line and the ways the dialog ends.
#include "app/CNimbrelDlg.h"
#include "app/CommandLine.h"
#include "app/ControlIds.h"
#include "app/DeviceLog.h"
#include "app/Report.h"

namespace nimbrel {

CNimbrelDlg::CNimbrelDlg(AppContext& app, ControlSurface& surface, Prompter& prompter,
                         WorkRunner* runner)
    : app_(app), surface_(surface), prompter_(prompter),
      runner_(runner != nullptr ? *runner : ownRunner_) {}

bool CNimbrelDlg::OnInitDialog() {
    if (!kAboutMenuText.empty()) {
        surface_.AddSystemMenuItem(kIdmAboutBox, kAboutMenuText);
    }
    surface_.SetWindowTitle(kDialogTitle);

    workingCopy_ = BuildWorkingCopy(app_.argumentText);
    if (WantsUsage(workingCopy_)) {
        ShowUsage();
        return true;
    }

    ShowScanNotice();
    // Kept whole: the settings file and the device log must land in this very directory.
    currentDirectory_ = app_.currentDirectory;
    session_.ForgetFileCheck();
    settingsPath_ = SettingsPathFor(currentDirectory_);
    LoadSettings(settingsPath_, options_);

    ApplyModeSwitches();
    // A script must not find its controllers written and then no report: the report is
    // checked before anything is done.
    const bool unattended = switches_.autoMode || switches_.deviceLogMode ||
                            switches_.unattendedPowerManagement || !app_.restoreFile.empty();
    if (unattended && !CheckReportWritable()) {
        forcedExit_ = kExitAutoFailed;
        EndScanNotice();
        EndDialog(kIdCancel);
        return true;
    }

    app_.io.UnloadVeskIODriver();
    app_.io.LoadVeskIODriver();
    SayAccessProblems();
    ScanAndReadControllers();
    SyncDeviceSelection(SelectionMode::SelectPresent);

    SetFwPathBox(options_.firmwarePath);
    surface_.SetChecked(kIdEraseOnly, options_.eraseOnly == 1);
    surface_.SetChecked(kIdRegisterTableOnly, options_.registerTableOnly == 1);

    if (switches_.deviceLogMode && app_.dryRun) {
        // The log is a file written: a dry run writes nothing.
        app_.err << "nimbrelwin: --dry-run: \"/O\" is not run\n";
    } else if (switches_.deviceLogMode && StopRequested()) {
        // Stopped before the log is written: no log, and the program ends as stopped.
        app_.io.UnloadVeskIODriver();
    } else if (switches_.deviceLogMode) {
        session_.BeginRun();
        std::string problem;
        if (!WriteDeviceLog(currentDirectory_, session_.controllers(), problem)) {
            NoteWriteProblem("device log not written: " + problem);
        }
        WriteRunReport(*this, ReportedRun::DeviceLog);
        app_.io.UnloadVeskIODriver();
        PostQuitRequest(kExitQuitRequest);
    }

    ShowFirmwareOptions();
    SetColumnTitles();
    SetupListColumns();
    FillDeviceList();
    EndScanNotice();

    if (!app_.restoreFile.empty()) {
        OnRestore();
    } else if (switches_.autoMode) {
        OnStart();
    } else if (switches_.unattendedPowerManagement && app_.dryRun) {
        app_.err << "nimbrelwin: --dry-run: \"/P\" is not run\n";
    } else if (switches_.unattendedPowerManagement) {
        OnDisablePM();
        if (!ended_) {
            OnCancelCommand();
        }
    }
    return true;
}

void CNimbrelDlg::ShowUsage() {
    prompter_.ShowMessage(UsageText(), "", PromptButtons::Ok, PromptIcon::Information);
    // The process ends here; the access library has not been loaded yet.
    forcedExit_ = kExitUsage;
    EndDialog(kIdCancel);
}

void CNimbrelDlg::ShowScanNotice() {
    surface_.BeginScanNotice(kScanNoticeText, kScanNoticeCaption);
    scanNoticeShown_ = true;
}

void CNimbrelDlg::EndScanNotice() {
    if (scanNoticeShown_) {
        surface_.EndScanNotice();
        scanNoticeShown_ = false;
    }
}

void CNimbrelDlg::ApplyModeSwitches() {
    const SwitchScan scan = ScanModeSwitches(workingCopy_);
    switches_ = scan.switches;
    if (switches_.silentMode) {
        surface_.SetWindowVisible(false);
    }
    if (scan.versionMissing) {
        prompter_.ShowMessage(kVersionMissingText, "", PromptButtons::Ok, PromptIcon::Default);
        app_.io.UnloadVeskIODriver();
        PostQuitRequest(kExitQuitRequest);
    }
}

void CNimbrelDlg::ScanAndReadControllers() {
    // The job fills a table of its own; it becomes the dialog's once the job has ended.
    ControllerTable found{};
    runner_.Run([&found, hw = Hw()] {
        found = UpdateSession::Scan(hw);
        UpdateSession::Readout(hw, found);
    });
    session_.TakeTable(std::move(found));
    SayAccessProblems();
}

void CNimbrelDlg::EndDialog(int result) {
    if (ended_) {
        return;
    }
    ended_ = true;
    dialogResult_ = result;
    surface_.CloseDialog(result);
}

void CNimbrelDlg::PostQuitRequest(int status) {
    quitRequest_ = status;
}

bool CNimbrelDlg::IsFinished() const {
    return ended_ || quitRequest_.has_value();
}

int CNimbrelDlg::ExitStatus() const {
    if (forcedExit_) {
        return *forcedExit_;
    }
    // "/P" ends the process itself, before a pending quit request could take effect.
    if (powerExit_) {
        return *powerExit_;
    }
    // The statuses start-up fixes ("/O" wrote its log, "/L" had no version) stand after a stop.
    if (quitRequest_) {
        return *quitRequest_;
    }
    if (stopped_) {
        return kExitStopped;
    }
    if (restorePassed_) {
        return *restorePassed_ ? 0 : kExitAutoFailed;
    }
    if (dryRunRunnable_) {
        return *dryRunRunnable_ ? 0 : kExitAutoFailed;
    }
    if (switches_.autoMode && ended_) {
        return session_.passCount() > 0 && session_.failCount() == 0 ? 0 : kExitAutoFailed;
    }
    return 0;
}

} // namespace nimbrel
