// The device list: columns, rows from the controller table, coloured Status cells, the Dev
// selection boxes, the locking of the controls during a run, and the Rescan command.
#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "app/DeviceTable.h"
#include "app/ResultColours.h"
#include "app/TextCut.h"

#include <algorithm>
#include <array>
#include <string>

namespace nimbrel {

namespace {

// The full range of the Rescan progress bar; OnRescan's last stage has to equal it for the bar to
// end full.
constexpr int kRescanStages = 3;

// Controls a run locks, apart from the Dev boxes.
constexpr std::array<int, 14> kRunLockedControls{kIdFwBrowser,       kIdFwPath,
                                                 kIdEraseOnly,       kIdRegisterTableOnly,
                                                 kIdUpdateFirmware,  kIdKeepCustomerConfig,
                                                 kIdKeepRecordTable, kIdRescan,
                                                 kIdStart,           kIdOk,
                                                 kIdCancel,          kIdCheckFw,
                                                 kIdClear,           kIdSelectAll};

} // namespace

void CNimbrelDlg::SetColumnTitles() {
    for (std::size_t i = 0; i < kDeviceColumns.size(); ++i) {
        columnTitles_[i] = std::string(kDeviceColumns[i].title);
    }
}

void CNimbrelDlg::SetupListColumns() {
    std::array<DeviceColumn, kDeviceColumns.size()> columns;
    for (std::size_t i = 0; i < kDeviceColumns.size(); ++i) {
        columns[i] = DeviceColumn{.title = columnTitles_[i], .width = kDeviceColumns[i].width};
    }
    surface_.SetDeviceColumns(columns);
}

void CNimbrelDlg::RebuildDeviceRows() {
    surface_.ResetDeviceRows(ListedControllers(session_.controllers()));
}

void CNimbrelDlg::FillDeviceList() {
    RebuildDeviceRows();
    listed_ = DeviceTableOf(session_.controllers());
    // The first cell of a row is its number, written with the row; the Status cells of found
    // controllers wait for a run.
    const int lastColumn = session_.controllers().count == 0 ? kStatusColumn : kStatusColumn - 1;
    for (std::size_t i = 0; i < listed_->rows.size(); ++i) {
        const DeviceRow& row = listed_->rows[i];
        for (int column = 1; column <= lastColumn; ++column) {
            SetCellText(static_cast<int>(i), column, row[static_cast<std::size_t>(column)].text);
        }
    }
}

void CNimbrelDlg::ShowStatusCell(std::size_t slot, StatusCode code) {
    const DeviceCell cell = StatusCell(code);
    const int row = static_cast<int>(slot);
    switch (cell.shade) {
    case ResultClass::Pass:
        SetStatusPass(row, cell.text);
        break;
    case ResultClass::Neutral:
        SetCellText(row, kStatusColumn, cell.text);
        break;
    case ResultClass::Fail:
        SetStatusFail(row, cell.text);
        break;
    }
    if (listed_ && slot < listed_->rows.size()) {
        listed_->rows[slot][kStatusColumn] = cell;
    }
}

void CNimbrelDlg::SetCellText(int row, int column, std::string_view text) {
    surface_.SetDeviceCell(row, column, CutText(text, kCellTextLimit), kNeutralCellColour,
                           kCellTextColour);
}

void CNimbrelDlg::SetStatusPass(int row, std::string_view text) {
    surface_.SetDeviceCell(row, kStatusColumn, CutText(text, kCellTextLimit), kPassCellColour,
                           kCellTextColour);
}

void CNimbrelDlg::SetStatusFail(int row, std::string_view text) {
    surface_.SetDeviceCell(row, kStatusColumn, CutText(text, kCellTextLimit), kFailCellColour,
                           kCellTextColour);
}

void CNimbrelDlg::SyncDeviceSelection(SelectionMode mode) {
    std::array<bool, kDevBoxCount> checked{};
    std::array<bool, kDevBoxCount> enabled{};
    for (std::size_t slot = 0; slot < kDevBoxCount; ++slot) {
        const bool occupied = session_.controllers().slots[slot].bus != 0;
        std::uint8_t& selected = options_.deviceSelected[slot];
        switch (mode) {
        case SelectionMode::SelectPresent:
            if (occupied) {
                checked[slot] = enabled[slot] = true;
                if (selected == 0) {
                    selected = 1;
                }
            } else if (selected == 1) {
                selected = 0;
            }
            break;
        case SelectionMode::Clear:
            selected = 0;
            break;
        case SelectionMode::SelectAll:
            if (occupied) {
                checked[slot] = enabled[slot] = true;
                selected = 1;
            }
            break;
        }
    }
    for (std::size_t slot = 0; slot < kDevBoxCount; ++slot) {
        surface_.SetEnabled(DevBoxId(slot), true);
    }
    for (std::size_t slot = 0; slot < kDevBoxCount; ++slot) {
        surface_.SetChecked(DevBoxId(slot), checked[slot]);
    }
    for (std::size_t slot = 0; slot < kDevBoxCount; ++slot) {
        surface_.SetEnabled(DevBoxId(slot), enabled[slot]);
    }
}

// Locking and unlocking are not mirror images: locking also disables the Dev boxes, while
// unlocking needs a SyncDeviceSelection call afterwards to bring them back.
void CNimbrelDlg::SetRunControlsEnabled(bool enabled) {
    for (int id : kRunLockedControls) {
        surface_.SetEnabled(id, enabled);
    }
    if (!enabled) {
        for (std::size_t slot = 0; slot < kDevBoxCount; ++slot) {
            surface_.SetEnabled(DevBoxId(slot), false);
        }
        return;
    }
    // The Dev boxes are left to the selection refresh that follows.
    ShowFirmwareOptions();
}

void CNimbrelDlg::OnRescan() {
    // The commands between two stages block, so Pump gives the front end its chance to draw the
    // new position.
    auto stage = [this](int pos) {
        surface_.SetProgressRange(0, kRescanStages);
        surface_.SetProgressColor(kProgressColour);
        surface_.SetProgressPos(pos);
        surface_.Pump();
    };
    stage(0);
    // Runs before SyncDeviceSelection, so the settings are saved with the selection as it stood
    // before the scan.
    SaveSettingsNoted();
    SetRunControlsEnabled(false);
    stage(1);
    ScanAndReadControllers();
    stage(2);
    SetRunControlsEnabled(true);
    // Needs the results of the scan in controllers_, and has to follow the unlocking, which leaves
    // the Dev boxes disabled.
    SyncDeviceSelection(SelectionMode::SelectPresent);
    FillDeviceList();
    stage(3);
}

} // namespace nimbrel
