#pragma once
// What the device list shows, as plain values: the column titles, one row per listed
// controller, and the Status cells a run ended with. The dialog fills its list from this and
// the headless front end prints it, so both show the same texts.

#include "hw/ControllerTable.h"
#include "update/StatusCode.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

inline constexpr std::size_t kDeviceColumnCount = 8;
inline constexpr int kStatusColumn = 7;
// Longest text a cell takes, in bytes.
inline constexpr std::size_t kCellTextLimit = 126;

struct DeviceColumnSpec {
    std::string_view title;
    int width;
};

inline constexpr std::array<DeviceColumnSpec, kDeviceColumnCount> kDeviceColumns{{
    {"H#", 50},
    {"Bus", 40},
    {"Dev", 40},
    {"Fun", 40},
    {"FW ver.", 150},
    {"SPI Name", 150},
    {"Capacity", 70},
    {"Status", 255},
}};

struct DeviceCell {
    std::string text;
    ResultClass shade = ResultClass::Neutral; // the cell's colour
};

using DeviceRow = std::array<DeviceCell, kDeviceColumnCount>;

struct DeviceTable {
    std::array<std::string, kDeviceColumnCount> titles;
    std::vector<DeviceRow> rows;
};

// Controllers the list has a row for (the table holds at most kMaxControllers).
std::size_t ListedControllers(const ControllerTable& table);

// The rows for `table`, Status cells empty: without controllers a single row "0" with "na" and
// "None" cells.
DeviceTable DeviceTableOf(const ControllerTable& table);

// The Status cell a run ends with.
DeviceCell StatusCell(StatusCode code);

} // namespace nimbrel
