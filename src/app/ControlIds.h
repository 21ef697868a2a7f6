#pragma once
// Control IDs of the main dialog (template 102), shared by the logic and every front end.

#include <cstddef>

namespace nimbrel {

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdFwBrowser = 1000;
inline constexpr int kIdFwPath = 1001;
inline constexpr int kIdEraseOnly = 1002;
inline constexpr int kIdRegisterTableOnly = 1003;
inline constexpr int kIdUpdateFirmware = 1004;
inline constexpr int kIdKeepCustomerConfig = 1005;
inline constexpr int kIdKeepRecordTable = 1006;
inline constexpr int kIdDeviceList = 1007;
inline constexpr int kIdDev0 = 1008; // Dev 0..7 are 1008..1015
inline constexpr int kIdRescan = 1016;
inline constexpr int kIdStart = 1017;
inline constexpr int kIdProgress = 1018;
inline constexpr int kIdCheckFw = 1019;
inline constexpr int kIdDev8 = 1020; // Dev 8..15 are 1020..1027
inline constexpr int kIdClear = 1028;
inline constexpr int kIdSelectAll = 1029;
inline constexpr int kIdDisablePM = 1030;
inline constexpr int kIdEnablePM = 1031;

// System-menu command of the About item.
inline constexpr unsigned kIdmAboutBox = 16;

inline constexpr std::size_t kDevBoxCount = 16;

// True for the IDs of template 102's controls.
constexpr bool IsControlId(int id) {
    return id == kIdOk || id == kIdCancel || (id >= kIdFwBrowser && id <= kIdEnablePM);
}

// ID of the "Dev k" box, k in 0..15.
constexpr int DevBoxId(std::size_t slot) {
    return slot < 8 ? kIdDev0 + static_cast<int>(slot) : kIdDev8 + static_cast<int>(slot - 8);
}

// Slot of a Dev box ID, or -1 when the ID is not a Dev box.
constexpr int DevBoxSlot(int id) {
    if (id >= kIdDev0 && id < kIdDev0 + 8) {
        return id - kIdDev0;
    }
    if (id >= kIdDev8 && id < kIdDev8 + 8) {
        return id - kIdDev8 + 8;
    }
    return -1;
}

} // namespace nimbrel
