// The Start command: one pass over the found controllers, the end-of-run display, the
// automatic-mode ending and the restart request.
#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "app/Report.h"
#include "app/ResultColours.h"
#include "flash/DeviceProcedures.h"
#include "image/FirmwareImage.h"
#include "platform/SystemRestart.h"
#include "update/MatchVersionPattern.h"

#include <algorithm>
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

} // namespace

void CNimbrelDlg::OnStart() {
    const std::size_t found = std::min<std::size_t>(controllers_.count, kMaxControllers);
    const int n = static_cast<int>(found);
    surface_.SetProgressRange(0, n);
    surface_.SetProgressColor(kProgressColour);
    surface_.SetProgressPos(0);

    SaveSettings(settingsPath_, options_);

    SetRunControlsEnabled(false);
    passCount_ = 0;
    failCount_ = 0;
    slotStatus_.fill(StatusCode::NoOperation);

    const bool eraseChosen = options_.eraseOnly == 1;
    const bool updateChosen = options_.updateFirmware == 1 || options_.registerTableOnly == 1;

    if (updateChosen) {
        const FileCheckOptions check{.updateFirmware = options_.updateFirmware == 1,
                                     .registerTableOnly = options_.registerTableOnly == 1};
        fileCheckCode_ = CheckFirmwareFile(options_.firmwarePath, check, false, {}, image_);
        if (fileCheckCode_ != StatusCode::FileCheckPass) {
            for (std::size_t i = 0; i < found; ++i) {
                if (options_.deviceSelected[i] == 1) {
                    slotStatus_[i] = fileCheckCode_;
                    ++failCount_;
                }
            }
        }
    }

    const UpdateChoices choices{.registerTableOnly =
                                    options_.updateFirmware != 1 && options_.registerTableOnly == 1,
                                .keepCustomerConfig = options_.keepCustomerConfig == 1,
                                .keepRecordTable = options_.keepRecordTable == 1};
    const StatusCellWriter writeStatusCell = [this](std::size_t slot, std::string_view text) {
        SetCellText(static_cast<int>(slot), kStatusColumn, text);
    };
    HwAccess hw = Hw();

    for (std::size_t i = 0; i < found; ++i) {
        const std::uint8_t selected = options_.deviceSelected[i];
        if (selected == 0) {
            continue;
        }
        const RunReport::SlotTimer slotTimer = TimeSlotForReport(*this, i);
        // Only a byte of exactly 1 gets the empty-slot test; other values come from a
        // hand-edited settings file and are handled as they are.
        if (selected == 1 && controllers_.slots[i].bus == 0) {
            slotStatus_[i] = StatusCode::NoDevice;
            continue;
        }
        if (eraseChosen) {
            slotStatus_[i] = EraseDeviceFlash(hw, controllers_, i, writeStatusCell);
        }
        if (updateChosen && fileCheckCode_ == StatusCode::FileCheckPass) {
            if (switches_.versionRestricted &&
                MatchVersionPattern(switches_.versionPattern,
                                    WithoutUnderscores(controllers_.slots[i].flashVersionText)) !=
                    kVersionMatch) {
                slotStatus_[i] = StatusCode::NoOperation;
                continue;
            }
            // The loaded image is shared: a slot's kept tables stay in it for the next slot.
            const auto size =
                static_cast<std::uint32_t>(std::min<std::size_t>(image_.size, image_.data.size()));
            slotStatus_[i] =
                UpdateDeviceFlash(hw, controllers_, image_.data.data(), size, i, choices);
        }
        if (IsPass(slotStatus_[i])) {
            ++passCount_;
        } else {
            ++failCount_;
        }
        surface_.SetProgressRange(0, n);
        surface_.SetProgressColor(failCount_ > 0 ? kProgressFailColour : kProgressColour);
        surface_.SetProgressPos(static_cast<int>(i) + 1);
        surface_.Pump();
    }

    ShowStatuses();
    WriteRunReport(*this, switches_.autoMode ? ReportedRun::AutoStart : ReportedRun::Start);
    SetRunControlsEnabled(true);
    SyncDeviceSelection(SelectionMode::SelectPresent);

    if (switches_.autoMode) {
        prompter_.ShowMessage(passCount_ > 0 ? kAutoPassText : kAutoFailText, "", PromptButtons::Ok,
                              PromptIcon::Default);
    }
    if (passCount_ > 0 && updateChosen) {
        RequestRestart();
    }
    if (switches_.autoMode) {
        app_.io.UnloadVeskIODriver();
        EndDialog(kIdCancel);
    }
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

void CNimbrelDlg::RequestRestart() {
    if (prompter_.ShowMessage(kRestartQuestion, "", PromptButtons::YesNo, PromptIcon::Default) !=
        PromptAnswer::Yes) {
        return;
    }
    // Privileges and the refusal of the request are the backend's concern; neither is reported.
    app_.systemRestart.RestartMachine(kRestartGraceSeconds, kRestartMessage);
}

} // namespace nimbrel
