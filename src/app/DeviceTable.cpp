#include "app/DeviceTable.h"

#include "app/TextCut.h"

#include <algorithm>
#include <cstdio>

namespace nimbrel {

namespace {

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

DeviceCell Plain(std::string_view text) {
    return DeviceCell{.text = CutText(text, kCellTextLimit), .shade = ResultClass::Neutral};
}

} // namespace

std::size_t ListedControllers(const ControllerTable& table) {
    return std::min<std::size_t>(table.count, kMaxControllers);
}

DeviceCell StatusCell(StatusCode code) {
    return DeviceCell{.text = CutText(StatusText(code), kCellTextLimit),
                      .shade = StatusClass(code)};
}

DeviceTable DeviceTableOf(const ControllerTable& table) {
    DeviceTable shown;
    for (std::size_t i = 0; i < kDeviceColumnCount; ++i) {
        shown.titles[i] = std::string(kDeviceColumns[i].title);
    }
    if (table.count == 0) {
        DeviceRow& row = shown.rows.emplace_back();
        row[0] = Plain("0");
        for (std::size_t column = 1; column <= 3; ++column) {
            row[column] = Plain("na");
        }
        for (std::size_t column = 4; column < kDeviceColumnCount; ++column) {
            row[column] = Plain("None");
        }
        return shown;
    }
    const std::size_t listed = ListedControllers(table);
    for (std::size_t i = 0; i < listed; ++i) {
        const ControllerRecord& rec = table.slots[i];
        DeviceRow& row = shown.rows.emplace_back();
        row[0] = Plain(std::to_string(i));
        row[1] = Plain(Decimal2(rec.bus));
        row[2] = Plain(Decimal2(rec.device));
        row[3] = Plain(Decimal2(rec.function));
        row[4] = Plain(ReportedVersionText(rec.configVersion));
        row[5] = Plain(rec.spiNameText);
        row[6] = Plain(rec.capacityText);
    }
    return shown;
}

} // namespace nimbrel
