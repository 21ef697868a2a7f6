// The main dialog's command handlers: file choice, operation boxes, selection, OK and Cancel.
#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "app/Report.h"
#include "app/TextCut.h"
#include "platform/PathSeparator.h"
#include "power/PowerCommands.h"

namespace nimbrel {

namespace {

constexpr std::string_view kFileFilter = "(*.*)|*.*||";
// Limit for a path read back from the edit box; a path picked in the file dialog is cut to
// kMaxFirmwarePathLength instead.
constexpr std::size_t kTypedPathLimit = 126;

std::uint8_t Flag(bool on) {
    return on ? 1 : 0;
}

} // namespace

// Single entry for all control clicks and edits. Once ended_ is set, late commands are dropped, so
// no handler works on a dialog that has finished.
void CNimbrelDlg::OnCommand(int id) {
    if (ended_) {
        return;
    }
    switch (id) {
    case kIdOk:
        OnOkCommand();
        return;
    case kIdCancel:
        OnCancelCommand();
        return;
    case kIdFwBrowser:
        OnFwBrowser();
        return;
    case kIdFwPath:
        OnFwPathChanged();
        return;
    case kIdEraseOnly:
    case kIdRegisterTableOnly:
    case kIdUpdateFirmware:
        OnOperationBox(id);
        return;
    case kIdKeepCustomerConfig:
        OnKeepCustomerConfigBox();
        return;
    case kIdKeepRecordTable:
        OnKeepRecordTableBox();
        return;
    case kIdRescan:
        OnRescan();
        return;
    case kIdStart:
        OnStart();
        return;
    case kIdCheckFw:
        OnCheckFw();
        return;
    case kIdClear:
        OnClear();
        return;
    case kIdSelectAll:
        OnSelectAll();
        return;
    case kIdDisablePM:
        OnDisablePM();
        return;
    case kIdEnablePM:
        OnEnablePM();
        return;
    default:
        // The Dev boxes occupy two separate ID ranges, 1008 to 1015 and 1020 to 1027, so
        // DevBoxSlot recognises them here instead of sixteen case labels.
        if (DevBoxSlot(id) >= 0) {
            OnDevBox(id);
        }
        return;
    }
}

bool CNimbrelDlg::OnSysCommand(unsigned command) {
    // Windows uses the low four bits of a system command internally, so they are masked off before
    // comparing: 0x10 to 0x1F all match the item's 16. False tells the caller the command was not
    // handled.
    if ((command & 0xFFF0u) == kIdmAboutBox) {
        surface_.ShowAbout();
        return true;
    }
    return false;
}

void CNimbrelDlg::OnFwBrowser() {
    const std::string initialName = currentDirectory_ + kPathSeparator + "*.*";
    const std::optional<std::string> chosen = prompter_.ChooseFile(kFileFilter, initialName);
    // A cancelled dialog and an empty name both leave the box and the stored path as they were.
    if (!chosen || chosen->empty()) {
        return;
    }
    SetFwPathBox(*chosen);
    // Has to come after SetFwPathBox, which runs OnFwPathChanged and stores the path cut to
    // kTypedPathLimit. In the other order a chosen path of 200 characters would end up with 126.
    options_.firmwarePath = CutText(*chosen, kMaxFirmwarePathLength);
}

void CNimbrelDlg::SetFwPathBox(std::string_view text) {
    surface_.SetText(kIdFwPath, text);
    // Setting the text does not trigger the change handler, so it is called here to keep the
    // option equal to the box.
    OnFwPathChanged();
}

void CNimbrelDlg::OnFwPathChanged() {
    options_.firmwarePath = CutText(surface_.GetText(kIdFwPath), kTypedPathLimit);
}

// Runs after the front end has toggled the box. Checking one operation unchecks the other two and
// clears their options, so clicks leave at most one chosen; unchecking may leave none. The keep
// boxes are usable only while the firmware update is chosen.
void CNimbrelDlg::OnOperationBox(int id) {
    const bool checked = surface_.IsChecked(id);
    UpdateOptions& o = options_;
    switch (id) {
    case kIdUpdateFirmware:
        if (checked) {
            surface_.SetChecked(kIdEraseOnly, false);
            surface_.SetChecked(kIdRegisterTableOnly, false);
            // Unchecked already (they are whenever disabled); set again to keep box and option
            // equal.
            surface_.SetChecked(kIdKeepCustomerConfig, false);
            surface_.SetChecked(kIdKeepRecordTable, false);
            surface_.SetEnabled(kIdKeepCustomerConfig, true);
            surface_.SetEnabled(kIdKeepRecordTable, true);
            o.updateFirmware = 1;
            o.eraseOnly = 0;
            o.registerTableOnly = 0;
            o.keepCustomerConfig = 0;
            o.keepRecordTable = 0;
        } else {
            o.updateFirmware = 0;
            // Without an update there is nothing for the keep options to apply to, so both are
            // cleared and disabled.
            ClearKeepBoxes();
        }
        return;
    case kIdEraseOnly:
        if (checked) {
            surface_.SetChecked(kIdUpdateFirmware, false);
            surface_.SetChecked(kIdRegisterTableOnly, false);
            ClearKeepBoxes();
            o.eraseOnly = 1;
            o.updateFirmware = 0;
            o.registerTableOnly = 0;
        } else {
            o.eraseOnly = 0;
            // updateFirmware stays: only a hand-edited file can have set it beside eraseOnly.
            surface_.SetChecked(kIdUpdateFirmware, false);
            surface_.SetEnabled(kIdUpdateFirmware, true);
            surface_.SetChecked(kIdKeepCustomerConfig, false);
            surface_.SetChecked(kIdKeepRecordTable, false);
            surface_.SetEnabled(kIdKeepCustomerConfig, false);
            surface_.SetEnabled(kIdKeepRecordTable, false);
        }
        return;
    case kIdRegisterTableOnly:
        if (checked) {
            surface_.SetChecked(kIdEraseOnly, false);
            surface_.SetChecked(kIdUpdateFirmware, false);
            ClearKeepBoxes();
            o.registerTableOnly = 1;
            o.eraseOnly = 0;
            o.updateFirmware = 0;
        } else {
            // The other two operations need no change, because checking this box had already
            // cleared them.
            o.registerTableOnly = 0;
        }
        return;
    default:
        return;
    }
}

// Changes box and option together. SetChecked does not run the click handlers, so the options
// would otherwise keep their old values.
void CNimbrelDlg::ClearKeepBoxes() {
    surface_.SetChecked(kIdKeepCustomerConfig, false);
    surface_.SetChecked(kIdKeepRecordTable, false);
    surface_.SetEnabled(kIdKeepCustomerConfig, false);
    surface_.SetEnabled(kIdKeepRecordTable, false);
    options_.keepCustomerConfig = 0;
    options_.keepRecordTable = 0;
}

// Works in the opposite direction to the click handlers: the stored options decide what the boxes
// show. Only the value 1 counts as on, so a stored 2 shows as unchecked. Without an update the
// keep options are also reset to 0, not just hidden.
void CNimbrelDlg::ShowFirmwareOptions() {
    if (options_.updateFirmware == 1) {
        surface_.SetChecked(kIdUpdateFirmware, true);
        surface_.SetEnabled(kIdKeepCustomerConfig, true);
        surface_.SetEnabled(kIdKeepRecordTable, true);
        surface_.SetChecked(kIdKeepCustomerConfig, options_.keepCustomerConfig == 1);
        surface_.SetChecked(kIdKeepRecordTable, options_.keepRecordTable == 1);
    } else {
        surface_.SetChecked(kIdUpdateFirmware, false);
        ClearKeepBoxes();
    }
}

void CNimbrelDlg::OnKeepCustomerConfigBox() {
    options_.keepCustomerConfig = Flag(surface_.IsChecked(kIdKeepCustomerConfig));
}

void CNimbrelDlg::OnKeepRecordTableBox() {
    options_.keepRecordTable = Flag(surface_.IsChecked(kIdKeepRecordTable));
}

void CNimbrelDlg::OnDevBox(int id) {
    const int slot = DevBoxSlot(id);
    if (slot < 0) {
        return;
    }
    // Box 1021 is slot 9 (1021 - 1020 + 8), so its state goes to deviceSelected[9].
    options_.deviceSelected[static_cast<std::size_t>(slot)] = Flag(surface_.IsChecked(id));
}

void CNimbrelDlg::OnCheckFw() {
    const RunChoices choices = RunChoicesOf(options_);
    const FileCheckOptions check{.updateFirmware = choices.updateFirmware,
                                 .registerTableOnly = choices.registerTableOnly,
                                 .trustedKeys = app_.trustedKeys};
    session_.CheckFile(options_.firmwarePath, check, [this](std::string_view text) {
        prompter_.ShowMessage(text, "", PromptButtons::Ok, PromptIcon::Information);
    });
    SayImageSignature(true);
}

void CNimbrelDlg::OnClear() {
    SyncDeviceSelection(SelectionMode::Clear);
}

void CNimbrelDlg::OnSelectAll() {
    SyncDeviceSelection(SelectionMode::SelectAll);
}

// Unlike Cancel, OK saves the settings and keeps the path text. The text is read before EndDialog,
// while the edit box is still there to be asked.
void CNimbrelDlg::OnOkCommand() {
    SaveSettingsNoted();
    app_.io.UnloadVeskIODriver();
    fwPathText_ = surface_.GetText(kIdFwPath);
    EndDialog(kIdOk);
}

void CNimbrelDlg::OnCancelCommand() {
    app_.io.UnloadVeskIODriver();
    EndDialog(kIdCancel);
}

// The members are initialised by position, so this list has to follow the order in which
// PowerContext declares them.
PowerContext CNimbrelDlg::MakePowerContext() {
    return PowerContext{
        app_.devices, app_.registry, app_.console,      app_.clock,
        prompter_,    app_.io,       currentDirectory_, switches_.unattendedPowerManagement,
        app_.out};
}

void CNimbrelDlg::OnDisablePM() {
    // The nimbrel:: prefix is needed: inside the class the plain name means this member, which
    // would hide the free function. An empty result keeps the dialog open.
    const std::optional<int> exitStatus = nimbrel::OnDisablePM(MakePowerContext());
    if (exitStatus) {
        // Unattended: the process ends with the reported status.
        powerExit_ = *exitStatus;
        // The report is written from this dialog's state, including powerExit_ set just above,
        // before the dialog ends. Only kPmExitPass is reported as a pass.
        WriteRunReport(*this, ReportedRun::PowerSwitch, *exitStatus == kPmExitPass);
        EndDialog(kIdCancel);
    }
}

void CNimbrelDlg::OnEnablePM() {
    // No exit status is looked at, so enabling never ends the dialog from here.
    nimbrel::OnEnablePM(MakePowerContext());
}

} // namespace nimbrel
