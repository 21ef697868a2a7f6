/*
 * Builds the main dialog's control list from a fixed block, two loops of eight device boxes and
 * the buttons between and after them. Since position in the list decides tabbing, moving a loop or
 * a push_back changes the keyboard order even though the layout looks the same.
 */
#include "ui/qt/MainDialogTemplate.h"

#include "app/ControlIds.h"

namespace nimbrel::qt {

std::vector<TemplateControl> MainDialogTemplate() {
    using K = ControlKind;
    // OK and Cancel are the only entries that start invisible.
    std::vector<TemplateControl> t = {
        {kIdOk, K::DefaultButton, "OK", 238, 338, 50, 14, false},
        {kIdCancel, K::Button, "Cancel", 296, 338, 50, 14, false},
        {kIdFwBrowser, K::Button, "FW Browser", 7, 14, 50, 14, true},
        {kIdFwPath, K::Edit, "", 68, 14, 222, 14, true},
        {-1, K::Static, "FW Operation:", 9, 37, 56, 8, true},
        {kIdEraseOnly, K::CheckBox, "Erase entire SPI flash only", 9, 52, 280, 8, true},
        {kIdRegisterTableOnly, K::CheckBox, "Update Orvik  register table only", 9, 67, 218, 8,
         true},
        {kIdUpdateFirmware, K::CheckBox, "Update Orvik Firmware", 9, 97, 138, 8, true},
        {kIdKeepCustomerConfig, K::CheckBox, "Don't overwrite Customer Configuration Table", 22,
         112, 160, 8, true},
        {kIdKeepRecordTable, K::CheckBox, "Don't overwrite Firmware Record Table", 22, 127, 160, 8,
         true},
        {kIdDeviceList, K::ListView, "", 7, 141, 339, 125, true},
    };
    // Ids count up from kIdDev0, so the eight must be consecutive. With a step of 41, the last box
    // starts at 13 + 287 = 300 and ends at 335, inside the dialog's 353.
    for (int k = 0; k < 8; ++k) {
        t.push_back(
            {kIdDev0 + k, K::CheckBox, "Dev " + std::to_string(k), 13 + 41 * k, 273, 35, 10, true});
    }
    t.push_back({kIdRescan, K::Button, "Resacn", 134, 314, 50, 14, true});
    t.push_back({kIdStart, K::Button, "Start", 195, 314, 50, 14, true});
    t.push_back({kIdProgress, K::Progress, "", 12, 338, 197, 14, true});
    t.push_back({kIdCheckFw, K::Button, "Check FW", 296, 14, 50, 14, true});
    // Numbering goes on from kIdDev8. From k = 2 the label has two digits ("Dev 10") and gets 39
    // units, still below the step of 41, so neighbours do not overlap.
    for (int k = 0; k < 8; ++k) {
        t.push_back({kIdDev8 + k, K::CheckBox, "Dev " + std::to_string(8 + k), 13 + 41 * k, 294,
                     k < 2 ? 35 : 39, 10, true});
    }
    t.push_back({kIdClear, K::Button, "Clear", 12, 314, 50, 14, true});
    t.push_back({kIdSelectAll, K::Button, "Select All", 73, 314, 50, 14, true});
    t.push_back({kIdDisablePM, K::Button, "DisablePM", 249, 310, 44, 23, true});
    t.push_back({kIdEnablePM, K::Button, "EnablePM", 302, 310, 44, 23, true});
    return t;
}

} // namespace nimbrel::qt
