/*
 * DoModal blocks until AboutProc hands the closing button's id to EndDialog, which makes it the
 * result.
 */
#include "ui/win32/CAboutDlg.h"

#include "ui/win32/ResourceIds.h"

#include "ui/win32/WinApi.h"

namespace nimbrel::win32 {
namespace {

INT_PTR CALLBACK AboutProc(HWND hwnd, UINT message, WPARAM wp, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        // Esc and the title bar's close box also arrive as IDCANCEL.
        if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
            EndDialog(hwnd, LOWORD(wp));
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

long long CAboutDlg::DoModal() {
    // Gives -1 when the box can't be created.
    return DialogBoxParamW(instance_, MAKEINTRESOURCEW(kIddAboutBox), owner_, AboutProc, 0);
}

} // namespace nimbrel::win32
