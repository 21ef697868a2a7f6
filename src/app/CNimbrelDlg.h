#pragma once
// The main dialog's logic: all of the program's state, the start-up sequence and every
// command handler. It talks to its controls only through a ControlSurface and to the operator
// only through a Prompter, so the same logic runs in a window and headless.

#include "app/AccessNotes.h"
#include "app/AppContext.h"
#include "app/ControlSurface.h"
#include "app/DeviceTable.h"
#include "app/Settings.h"
#include "app/StartupSwitches.h"
#include "flash/FlashProgress.h"
#include "hw/ControllerTable.h"
#include "hw/HwAccess.h"
#include "image/FirmwareImage.h"
#include "platform/Prompter.h"
#include "platform/StopRequest.h"
#include "update/StatusCode.h"
#include "update/UpdateSession.h"
#include "update/WorkRunner.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

struct PowerContext;
struct SlotResult;
struct SlotRunPlan;

// Modes of SyncDeviceSelection.
enum class SelectionMode { SelectPresent, Clear, SelectAll };

inline constexpr std::string_view kDialogTitle = "Orvik Mass Production Tool Ver 1, 2, 4, 4";
inline constexpr std::string_view kScanNoticeText =
    "Please wait until the tool finishes the scanning function. It may take a few moments.";
inline constexpr std::string_view kScanNoticeCaption = "nimbreltool";
inline constexpr std::string_view kVersionMissingText = "Please Input FW Version!!\r\n";
inline constexpr std::string_view kAboutMenuText = "關於 NimbrelWin(&A)...";

// Exit statuses the logic decides.
inline constexpr int kExitUsage = 1;
inline constexpr int kExitQuitRequest = 18;
inline constexpr int kExitAutoFailed = 2;
inline constexpr int kExitStopped = 2;

class CNimbrelDlg : private RunObserver {
  public:
    // `runner` does the long work (scan, Start run) off this thread; without one the work runs
    // on the calling thread. The calling thread owns all of the dialog's state.
    CNimbrelDlg(AppContext& app, ControlSurface& surface, Prompter& prompter,
                WorkRunner* runner = nullptr);
    CNimbrelDlg(const CNimbrelDlg&) = delete;
    CNimbrelDlg& operator=(const CNimbrelDlg&) = delete;

    // ---- Start-up ---------------------------------------------------------------------
    // The whole start-up sequence, unattended modes included. Always returns true.
    bool OnInitDialog();
    void ShowUsage();      // usage box, then the dialog ends with status 1
    void ShowScanNotice(); // through the surface
    void EndScanNotice();

    // ---- Commands -----------------------------------------------------------------------
    // A click on control `id` (boxes already toggled by the front end), routed to its handler.
    void OnCommand(int id);
    // A system-menu command; false when it is not ours and the front end's default applies.
    bool OnSysCommand(unsigned command);

    void OnFwBrowser();
    void OnFwPathChanged();      // path box text changed
    void OnOperationBox(int id); // 1002, 1003 or 1004
    void OnKeepCustomerConfigBox();
    void OnKeepRecordTableBox();
    void OnDevBox(int id); // 1008..1015, 1020..1027
    void OnCheckFw();
    void OnClear();
    void OnSelectAll();
    void OnOkCommand();     // Enter: save and close
    void OnCancelCommand(); // Esc, close box: close without saving
    void OnDisablePM();
    void OnEnablePM();

    // ---- Stopping -------------------------------------------------------------------------
    // Asks a run under way to stop between controllers (the session ends, a signal came).
    void RequestStop() { Stop().Request(); }
    bool StopRequested() const { return Stop().Requested(); }
    // A front end's answer to a stop request that came while no command runs: the dialog ends
    // as its close box would, and the program with kExitStopped.
    void OnStopRequest();
    // The program is about to end: a stop asked for at any moment (during start-up, a listing,
    // a run or its end boxes) counts, and is said once.
    void SettleStop();
    // True once a stop request ended a run or the dialog.
    bool Stopped() const { return stopped_; }

    // Scan, then one readout per controller found; slot results are cleared with the table.
    void ScanAndReadControllers();

    // Boxes 1004..1006 from the options: checked/enabled by updateFirmware and the two keep
    // options, or all cleared and both keep options set to 0.
    void ShowFirmwareOptions();

    // ---- Device list and run locking (DeviceList.cpp) -----------------------------------
    void SetColumnTitles();
    void SetupListColumns();
    void FillDeviceList();
    void RebuildDeviceRows();
    void SetCellText(int row, int column, std::string_view text);
    void SetStatusPass(int row, std::string_view text);
    void SetStatusFail(int row, std::string_view text);
    void SyncDeviceSelection(SelectionMode mode);
    void SetRunControlsEnabled(bool enabled);
    void OnRescan();
    // What the list shows, once start-up filled it.
    const std::optional<DeviceTable>& ListedDevices() const { return listed_; }

    // ---- Start run (StartRun.cpp) --------------------------------------------------------
    void OnStart();
    void ShowStatuses();
    // The version restriction itself is MatchVersionPattern (update/MatchVersionPattern.h).
    void RequestRestart();

    // ---- Restore (RestoreRun.cpp) -----------------------------------------------------------
    // --restore: checks the backup, writes it onto the controller it came from, ends the dialog.
    void OnRestore();

    // ---- Access problems (AccessNotes.cpp) -------------------------------------------------
    // Says on standard error what the machine refused the access library since the last call,
    // each problem once; in a box too once an operator watches the window.
    void SayAccessProblems();
    // The window is now shown to an operator: what was said so far comes in a box, and so do
    // later problems. Not in the unattended modes and not with "/S".
    void ShowAccessProblemsToOperator();

    // ---- Ending -----------------------------------------------------------------------------
    // The dialog closes with kIdOk or kIdCancel.
    void EndDialog(int result);
    // A quit request with `status`, taking effect once start-up returns.
    void PostQuitRequest(int status);
    // True once the program is to end: the dialog closed or a quit request is pending.
    bool IsFinished() const;
    bool IsEnded() const { return ended_; }
    int DialogResult() const { return dialogResult_; }
    // 1 usage; -1/0 after "/P" (also with a quit request pending); 18 a pending quit request;
    // after "/A" 0 when a slot passed and none failed, else 2; 0 otherwise.
    int ExitStatus() const;

    // ---- State ------------------------------------------------------------------------------
    const StartupSwitches& Switches() const { return switches_; }
    const std::string& WorkingCopy() const { return workingCopy_; }
    UpdateOptions& Options() { return options_; }
    const UpdateOptions& Options() const { return options_; }
    UpdateSession& Session() { return session_; }
    const UpdateSession& Session() const { return session_; }
    const std::string& CurrentDirectory() const { return currentDirectory_; }
    const std::string& SettingsPath() const { return settingsPath_; }
    const std::string& FwPathText() const { return fwPathText_; }
    ControlSurface& Surface() { return surface_; }
    Prompter& Prompts() { return prompter_; }
    AppContext& App() { return app_; }
    const AppContext& App() const { return app_; }
    HwAccess Hw() { return HwAccess{app_.io, app_.clock, app_.cachePmCapability}; }

  private:
    void ApplyModeSwitches();
    // Puts text into the path box and takes it as a typed path would be.
    void SetFwPathBox(std::string_view text);
    // Unchecks and disables 1005 and 1006 and clears both keep options.
    void ClearKeepBoxes();
    PowerContext MakePowerContext();
    // Slots a run may work on at once (app.jobs, or 1 on a backend not safe for it).
    std::size_t ParallelSlots();
    // Owner thread, posted by the run's job.
    // An empty bar over the controllers start-up found; returns their number.
    int BeginProgress();
    // Runs the plan's slots on the workers (with the backups, if any); results come back
    // through the session, which tells the dialog as a RunObserver.
    void RunOnWorkers(RunPlan& plan);
    // The plan's word on the recovery records a run that uses none leaves alone.
    void SayRecordsLeftAlone(const RunPlan& run);
    // After a Start run's slots: the statuses, the controls, the boxes, the report, the end;
    // the list goes back to the sideways position it had before the run.
    void EndRun(bool updateChosen, int scrolledBefore);
    // The run's events, on the owner thread: cells, the bar, standard error, the report.
    void SlotText(std::size_t slot, const std::string& text) override;
    void SlotProgress(std::size_t slot, const FlashProgress& report) override;
    void SlotFinished(const SlotResult& result) override;
    void SlotLost(std::size_t slot) override;
    // The controllers start-up found, as many as the table holds.
    int FoundControllers() const;
    // Why --report's file cannot be written now (a probe of a full report's size beside it);
    // empty when it can or none is asked for.
    std::string ReportProblem() const;
    // A run refused before anything was done: in a box when the operator started it, on
    // standard error otherwise.
    void SayRefusal(const std::string& text, bool operatorStarted);
    // Before the scan of an unattended start: false, said on standard error, when --report's
    // file cannot be written.
    bool CheckReportWritable();
    // After a file check: the trusted keys set aside and why the image's signature was
    // refused, in one box when the operator asked in the window, on standard error otherwise
    // (a dry run prints the refusal with its plan instead).
    void SayImageSignature(bool inBox);
    // --dry-run: prints and reports what the plan would do instead of doing it.
    void FinishDryRun(const RunPlan& plan);
    // The options and switches as they stand, as the engine takes them.
    RunChoices RunChoicesFromControls() const;
    // --dry-run with --restore: says whether the restore would go ahead, writing nothing.
    void FinishRestoreDryRun(const RunPlan& plan);
    StopRequest& Stop() { return app_.stop != nullptr ? *app_.stop : ownStop_; }
    const StopRequest& Stop() const { return app_.stop != nullptr ? *app_.stop : ownStop_; }
    // One line on standard error, kept for the run's report.
    void NoteWriteProblem(std::string text);
    // SaveSettings with settingsPath_, a failure said.
    void SaveSettingsNoted();
    void ShowSlotProgress(std::size_t slot, const FlashProgress& report);
    // A Status cell as a run ends it, in the list and in what the list is known to show.
    void ShowStatusCell(std::size_t slot, StatusCode code);

    AppContext& app_;
    ControlSurface& surface_;
    Prompter& prompter_;
    InlineWorkRunner ownRunner_;
    WorkRunner& runner_;

    // Command line.
    std::string workingCopy_;
    StartupSwitches switches_;

    // Options and where they live.
    UpdateOptions options_{};
    std::string currentDirectory_;
    std::string settingsPath_;
    std::string fwPathText_; // the path box's text taken by OK

    // Controllers, the image and the results: the engine's, made and ended with the dialog.
    UpdateSession session_;
    int progressPos_ = 0;
    // The run's counted slots, and those of them still running: the bar stands at the end of
    // the leading run of finished ones, so a full bar always means done.
    std::array<bool, kMaxControllers> barCounted_{};
    std::array<bool, kMaxControllers> barWaiting_{};
    bool oneAtATimeNoted_ = false;

    // Device list columns (SetColumnTitles).
    std::array<std::string, kDeviceColumnCount> columnTitles_{};
    std::optional<DeviceTable> listed_;

    // Ending.
    bool ended_ = false;
    int dialogResult_ = 0;
    std::optional<int> quitRequest_;
    std::optional<int> forcedExit_;      // usage
    std::optional<int> powerExit_;       // "/P": -1 ok, 0 failed
    std::optional<bool> dryRunRunnable_; // --dry-run: every slot that would run can run

    std::optional<bool> restorePassed_; // --restore: 0 on pass, 2 otherwise
    bool scanNoticeShown_ = false;
    AccessNotes errNotes_;
    AccessNotes boxNotes_;
    bool accessBoxes_ = false;
    StopRequest ownStop_;
    bool stopped_ = false;
    // Says that the program stops, once, with detail when there is any.
    void SayStopped(std::string_view detail = {});
};

} // namespace nimbrel
