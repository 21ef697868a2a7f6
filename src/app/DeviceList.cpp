// The device list: columns, rows from the controller table, coloured Status cells, the Dev
// selection boxes, the locking of the controls during a run, and the Rescan command.
#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "app/ResultColours.h"
#include "app/TextCut.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace nimbrel {

namespace {

struct ColumnSpec {
    std::string_view title;
    int width;
};

constexpr std::array<ColumnSpec, 8> kColumns{{
    {"H#", 50},
    {"Bus", 40},
    {"Dev", 40},
    {"Fun", 40},
    {"FW ver.", 150},
    {"SPI Name", 150},
    {"Capacity", 70},
    {"Status", 255},
}};

constexpr int kStatusColumn = 7;
constexpr std::size_t kCellTextLimit = 126;

constexpr int kRescanStages = 3;

// Controls a run locks, apart from the Dev boxes.
constexpr std::array<int, 14> kRunLockedControls{kIdFwBrowser,       kIdFwPath,
                                                 kIdEraseOnly,       kIdRegisterTableOnly,
                                                 kIdUpdateFirmware,  kIdKeepCustomerConfig,
                                                 kIdKeepRecordTable, kIdRescan,
                                                 kIdStart,           kIdOk,
                                                 kIdCancel,          kIdCheckFw,
                                                 kIdClear,           kIdSelectAll};

std::string Decimal2(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u", value);
    return text;
}

std::string ReportedVersionText(const std::array<std::uint8_t, 8>& v) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X%02X%02X-%02X%02X-%02X", v[0], v[1], v[2], v[3], v[4],
                  v[5]);
    return text;
}

std::size_t ListedCount(const ControllerTable& table) {
    return std::min<std::size_t>(table.count, kMaxControllers);
}

} // namespace

void CNimbrelDlg::SetColumnTitles() {
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        columnTitles_[i] = std::string(kColumns[i].title);
    }
}

void CNimbrelDlg::SetupListColumns() {
    std::array<DeviceColumn, kColumns.size()> columns;
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        columns[i] = DeviceColumn{.title = columnTitles_[i], .width = kColumns[i].width};
    }
    surface_.SetDeviceColumns(columns);
}

void CNimbrelDlg::RebuildDeviceRows() {
    surface_.ResetDeviceRows(session_.controllers.count == 0 ? 0
                                                             : ListedCount(session_.controllers));
}

void CNimbrelDlg::FillDeviceList() {
    RebuildDeviceRows();
    if (session_.controllers.count == 0) {
        for (int column = 1; column <= 3; ++column) {
            SetCellText(0, column, "na");
        }
        for (int column = 4; column <= kStatusColumn; ++column) {
            SetCellText(0, column, "None");
        }
        return;
    }
    const std::size_t rows = ListedCount(session_.controllers);
    for (std::size_t i = 0; i < rows; ++i) {
        const ControllerRecord& rec = session_.controllers.slots[i];
        const int row = static_cast<int>(i);
        SetCellText(row, 1, Decimal2(rec.bus));
        SetCellText(row, 2, Decimal2(rec.device));
        SetCellText(row, 3, Decimal2(rec.function));
        SetCellText(row, 4, ReportedVersionText(rec.configVersion));
        SetCellText(row, 5, rec.spiNameText);
        SetCellText(row, 6, rec.capacityText);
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
        const bool occupied = session_.controllers.slots[slot].bus != 0;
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
    auto stage = [this](int pos) {
        surface_.SetProgressRange(0, kRescanStages);
        surface_.SetProgressColor(kProgressColour);
        surface_.SetProgressPos(pos);
        surface_.Pump();
    };
    stage(0);
    SaveSettingsNoted();
    SetRunControlsEnabled(false);
    stage(1);
    ScanAndReadControllers();
    stage(2);
    SetRunControlsEnabled(true);
    SyncDeviceSelection(SelectionMode::SelectPresent);
    FillDeviceList();
    stage(3);
}

} // namespace nimbrel
