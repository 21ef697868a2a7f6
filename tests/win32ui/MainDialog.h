#pragma once
// Finds the main dialog among this thread's windows: the one holding the device list, hidden
// or not.

#include "app/ControlIds.h"

#include "ui/win32/WinApi.h"

namespace nimbrel::test {

inline HWND MainDialogOfThisThread() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM param) -> BOOL {
            if (GetDlgItem(window, kIdDeviceList) != nullptr) {
                *reinterpret_cast<HWND*>(param) = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

} // namespace nimbrel::test
