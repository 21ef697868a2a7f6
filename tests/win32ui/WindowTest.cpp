// The Windows window under Wine: the controls of template 102 as the system made them, the
// device list's cells and colours after a Rescan and a full Start on a bench, the end-of-run
// boxes, About from the system menu, and Enter after a run.
#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "app/DialogHarness.h"
#include "app/Settings.h"
#include "platform/Utf8Path.h"
#include "run/RunHarness.h"
#include "ui/win32/CNimbrelDlgWindow.h"
#include "ui/win32/ResourceIds.h"
#include "ui/win32/RunNimbrelWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BoxAnswerer.h"

namespace nimbrel::test {
namespace {

using win32::CNimbrelDlgWindow;

std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring Widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

std::string Narrow(const SeenBox& box) {
    std::wstring all = box.caption;
    for (const std::wstring& t : box.texts) {
        all += L" | " + t;
    }
    return std::string(all.begin(), all.end());
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

struct ExpectedControl {
    int id;
    const wchar_t* className;
    const wchar_t* text;
    int x, y, w, h;
    DWORD type;  // BS_ type of a button, else 0
    DWORD style; // further style bits that must be set
    bool visible;
};

// A border of the template: the system draws it as WS_BORDER or turns it into an edge.
constexpr DWORD kBorder = 0x80000000u; // a bit no child control has (WS_POPUP)

bool HasBorder(HWND window) {
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const auto ex = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    return (style & WS_BORDER) != 0 || (ex & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)) != 0;
}

std::vector<ExpectedControl> Template102() {
    constexpr DWORD tab = WS_TABSTOP;
    std::vector<ExpectedControl> t = {
        {kIdOk, L"Button", L"OK", 238, 338, 50, 14, BS_DEFPUSHBUTTON, tab, false},
        {kIdCancel, L"Button", L"Cancel", 296, 338, 50, 14, BS_PUSHBUTTON, tab, false},
        {kIdFwBrowser, L"Button", L"FW Browser", 7, 14, 50, 14, BS_PUSHBUTTON, tab, true},
        {kIdFwPath, L"Edit", L"", 68, 14, 222, 14, 0, tab | ES_AUTOHSCROLL | kBorder, true},
        {-1, L"Static", L"FW Operation:", 9, 37, 56, 8, 0, 0, true},
        {kIdEraseOnly, L"Button", L"Erase entire SPI flash only", 9, 52, 280, 8, BS_AUTOCHECKBOX,
         tab, true},
        {kIdRegisterTableOnly, L"Button", L"Update Orvik  register table only", 9, 67, 218, 8,
         BS_AUTOCHECKBOX, tab, true},
        {kIdUpdateFirmware, L"Button", L"Update Orvik Firmware", 9, 97, 138, 8, BS_AUTOCHECKBOX,
         tab, true},
        {kIdKeepCustomerConfig, L"Button", L"Don't overwrite Customer Configuration Table", 22, 112,
         160, 8, BS_AUTOCHECKBOX, tab, true},
        {kIdKeepRecordTable, L"Button", L"Don't overwrite Firmware Record Table", 22, 127, 160, 8,
         BS_AUTOCHECKBOX, tab, true},
        {kIdDeviceList, L"SysListView32", L"", 7, 141, 339, 125, 0, tab | LVS_REPORT | kBorder,
         true},
    };
    static const wchar_t* const dev[16] = {
        L"Dev 0", L"Dev 1", L"Dev 2",  L"Dev 3",  L"Dev 4",  L"Dev 5",  L"Dev 6",  L"Dev 7",
        L"Dev 8", L"Dev 9", L"Dev 10", L"Dev 11", L"Dev 12", L"Dev 13", L"Dev 14", L"Dev 15"};
    for (int k = 0; k < 8; ++k) {
        t.push_back(
            {kIdDev0 + k, L"Button", dev[k], 13 + 41 * k, 273, 35, 10, BS_AUTOCHECKBOX, tab, true});
    }
    t.push_back({kIdRescan, L"Button", L"Resacn", 134, 314, 50, 14, BS_PUSHBUTTON, tab, true});
    t.push_back({kIdStart, L"Button", L"Start", 195, 314, 50, 14, BS_PUSHBUTTON, tab, true});
    // The bar's frame and theme are checked below.
    t.push_back({kIdProgress, L"msctls_progress32", L"", 12, 338, 197, 14, 0, 0, true});
    t.push_back({kIdCheckFw, L"Button", L"Check FW", 296, 14, 50, 14, BS_PUSHBUTTON, tab, true});
    for (int k = 0; k < 8; ++k) {
        t.push_back({kIdDev8 + k, L"Button", dev[8 + k], 13 + 41 * k, 294, k < 2 ? 35 : 39, 10,
                     BS_AUTOCHECKBOX, tab, true});
    }
    t.push_back({kIdClear, L"Button", L"Clear", 12, 314, 50, 14, BS_PUSHBUTTON, tab, true});
    t.push_back(
        {kIdSelectAll, L"Button", L"Select All", 73, 314, 50, 14, BS_PUSHBUTTON, tab, true});
    t.push_back(
        {kIdDisablePM, L"Button", L"DisablePM", 249, 310, 44, 23, BS_PUSHBUTTON, tab, true});
    t.push_back({kIdEnablePM, L"Button", L"EnablePM", 302, 310, 44, 23, BS_PUSHBUTTON, tab, true});
    return t;
}

// Position and size in pixels, each converted on its own as the dialog manager does when it
// makes the controls.
RECT DluRect(HWND dialog, int x, int y, int w, int h) {
    RECT r{x, y, w, h};
    MapDialogRect(dialog, &r);
    return RECT{r.left, r.top, r.left + r.right, r.top + r.bottom};
}

TEST(Win32Template, EveryControlStandsWhereTheTemplatePutsItInTabOrder) {
    CNimbrelDlgWindow window(GetModuleHandleW(nullptr));
    ASSERT_TRUE(window.Create());
    const HWND dialog = window.Handle();
    const auto dialogStyle = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE));
    for (const DWORD bit :
         {DWORD{WS_POPUP}, DWORD{WS_CAPTION}, DWORD{WS_SYSMENU}, DWORD{WS_THICKFRAME}}) {
        EXPECT_EQ(dialogStyle & bit, bit) << std::hex << bit;
    }
    EXPECT_NE(GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
    EXPECT_FALSE(IsWindowVisible(dialog)); // until start-up is over
    RECT client{};
    GetClientRect(dialog, &client);
    const RECT size = DluRect(dialog, 0, 0, 353, 359);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    const std::vector<ExpectedControl> expected = Template102();
    std::size_t i = 0;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT), ++i) {
        ASSERT_LT(i, expected.size());
        const ExpectedControl& e = expected[i];
        SCOPED_TRACE(testing::Message() << "control " << i << " id " << e.id);
        EXPECT_EQ(GetDlgCtrlID(child), e.id);
        EXPECT_EQ(ClassOf(child), e.className);
        EXPECT_EQ(WindowText(child), e.text);
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE));
        if (std::wstring(e.className) == L"Button") {
            EXPECT_EQ(style & BS_TYPEMASK, e.type);
        }
        const DWORD wanted = e.style & ~kBorder;
        EXPECT_EQ(style & wanted, wanted) << std::hex << style;
        if (e.id == kIdProgress) {
            // A themed bar ignores its colour; without the theme the edge frames it.
            EXPECT_EQ(GetWindowTheme(child), nullptr);
            EXPECT_NE(GetWindowLongPtrW(child, GWL_EXSTYLE) & WS_EX_STATICEDGE, 0);
        } else {
            EXPECT_EQ(HasBorder(child), (e.style & kBorder) != 0)
                << std::hex << style << " " << GetWindowLongPtrW(child, GWL_EXSTYLE);
        }
        EXPECT_EQ((style & WS_VISIBLE) != 0, e.visible);
        RECT r{};
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        const RECT want = DluRect(dialog, e.x, e.y, e.w, e.h);
        EXPECT_EQ(r.left, want.left);
        EXPECT_EQ(r.top, want.top);
        EXPECT_EQ(r.right, want.right);
        EXPECT_EQ(r.bottom, want.bottom);
    }
    EXPECT_EQ(i, expected.size());

    // The system-menu text and the About box come from the same script, read as UTF-8.
    wchar_t text[64] = {};
    ASSERT_GT(LoadStringW(GetModuleHandleW(nullptr), win32::kIdsAboutBox, text, 64), 0);
    EXPECT_EQ(std::wstring(text), L"\u95DC\u65BC NimbrelWin(&A)...");
}

// The pixels of one character painted in the dialog's font.
std::vector<COLORREF> Painted(HWND dialog, wchar_t character) {
    constexpr int kSide = 32;
    HDC screen = GetDC(dialog);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, kSide, kSide);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
    RECT all{0, 0, kSide, kSide};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, 2, 2, &character, 1);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            pixels.push_back(GetPixel(dc, x, y));
        }
    }
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(dialog, screen);
    return pixels;
}

// The About box and the system-menu item show Chinese characters: the dialog font (or a font
// the system links to it) has them. A missing character paints as the same box every time.
TEST(Win32Template, TheDialogFontPaintsTheChineseCharacters) {
    CNimbrelDlgWindow window(GetModuleHandleW(nullptr));
    ASSERT_TRUE(window.Create());
    const std::vector<COLORREF> blank(32 * 32, RGB(255, 255, 255));
    const std::vector<COLORREF> guan = Painted(window.Handle(), L'\u95DC');
    const std::vector<COLORREF> yu = Painted(window.Handle(), L'\u65BC');
    const std::vector<COLORREF> ban = Painted(window.Handle(), L'\u7248');
    EXPECT_NE(guan, blank);
    EXPECT_NE(guan, yu);
    EXPECT_NE(yu, ban);
}

// Reads a cell of the list-view window itself.
std::wstring CellText(HWND list, int item, int subItem) {
    wchar_t buffer[256] = {};
    LVITEMW cell{};
    cell.iSubItem = subItem;
    cell.pszText = buffer;
    cell.cchTextMax = 256;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item),
                 reinterpret_cast<LPARAM>(&cell));
    return buffer;
}

// Runs every message waiting for this thread through the window, as its loop would.
void RouteWaiting(CNimbrelDlgWindow& window) {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        window.Route(msg);
    }
}

void Click(HWND dialog, int id) {
    SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

bool SawBox(const std::vector<SeenBox>& seen, const std::wstring& text) {
    for (const SeenBox& box : seen) {
        for (const std::wstring& t : box.texts) {
            if (t.find(text) != std::wstring::npos) {
                return true;
            }
        }
    }
    return false;
}

class Win32Window : public ::testing::Test {
  protected:
    void SetUp() override {
        // The first controller matches the power-management switch, so a DisablePM would show
        // in the journal.
        h = std::make_unique<DialogHarness>(
            BenchJson(Controller("01:00.0", R"("subsystemVendorId":"0xD3C0",)"
                                            R"("subsystemId":"0xB7E4",)"
                                            R"("configVersion":"12 34 56 00 01 01 00 00")") +
                          "," +
                          Controller("02:00.0", R"("configVersion":"12 34 56 00 01 03 00 00")",
                                     kBrokenFlashFaults),
                      R"("journal":"events.log")"),
            "");
        LoadFlash(*h->Bench(), 0, Image(1, 11));
        LoadFlash(*h->Bench(), 1, Image(3, 12));
        h->dir.Write("new.bin", AsText(Image(2, 13)));
        UpdateOptions options;
        options.firmwarePath = (h->dir.Path() / "new.bin").string();
        options.deviceSelected.fill(1);
        options.updateFirmware = 1;
        ASSERT_TRUE(SaveSettings(SettingsPathFor(h->dir.Path().string()), options));
    }

    static constexpr std::string_view kBrokenFlashFaults =
        R"({"stuckBits":{"address":"0x200","mask":"0xFF"}})";
    std::unique_ptr<DialogHarness> h;
};

TEST_F(Win32Window, RescanCheckFwStartAndAboutOnABench) {
    BoxAnswerer boxes(nullptr);
    ASSERT_TRUE(boxes.Hooked());
    bool shown = false;
    const std::optional<int> status = win32::RunNimbrelWindow(
        h->App(), "NimbrelWin", nullptr, [&](CNimbrelDlgWindow& window, CNimbrelDlg& dialog) {
            shown = true;
            const HWND dlg = window.Handle();
            boxes.SetMainWindow(dlg);
            const HWND list = GetDlgItem(dlg, kIdDeviceList);
            EXPECT_EQ(WindowText(dlg), L"Orvik Mass Production Tool Ver 1, 2, 4, 4");
            EXPECT_FALSE(window.Notice().Running()); // gone before the operator takes over
            EXPECT_TRUE(boxes.seen.empty())
                << (boxes.seen.empty() ? std::string() : Narrow(boxes.seen.front()));

            // Columns and rows as start-up filled them, decimal bus numbers.
            HWND header = ListView_GetHeader(list);
            ASSERT_NE(header, nullptr);
            EXPECT_EQ(Header_GetItemCount(header), 8);
            EXPECT_EQ(ListView_GetItemCount(list), 2);
            EXPECT_EQ(CellText(list, 0, 0), L"0");
            EXPECT_EQ(CellText(list, 1, 1), L"02");
            EXPECT_EQ(CellText(list, 0, 4), L"123456-0001-01");
            const DWORD ex = ListView_GetExtendedListViewStyle(list);
            for (const DWORD bit :
                 {DWORD{LVS_EX_GRIDLINES}, DWORD{LVS_EX_FULLROWSELECT}, DWORD{LVS_EX_FLATSB}}) {
                EXPECT_EQ(ex & bit, bit) << std::hex << bit;
            }

            // Rescan: bar at its end in the rescan colour, list filled again.
            Click(dlg, kIdRescan);
            const HWND bar = GetDlgItem(dlg, kIdProgress);
            EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 3);
            EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 3);
            EXPECT_EQ(static_cast<COLORREF>(SendMessageW(bar, PBM_GETBARCOLOR, 0, 0)),
                      RGB(0, 128, 255));
            EXPECT_EQ(ListView_GetItemCount(list), 2);
            EXPECT_EQ(CellText(list, 0, 1), L"01");
            RedrawWindow(bar, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            RECT barRect{};
            GetClientRect(bar, &barRect);
            HDC barDc = GetDC(bar);
            EXPECT_EQ(GetPixel(barDc, barRect.right / 2, barRect.bottom / 2), RGB(0, 128, 255));
            ReleaseDC(bar, barDc);

            Click(dlg, kIdCheckFw);
            EXPECT_TRUE(SawBox(boxes.seen, L"Check the firmware file pass."));

            // A full Start, the click landing on Start as a mouse click would put it there.
            SendMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dlg, kIdStart)),
                         TRUE);
            // Scrolled a little first: the run shows its Status column and then puts the list
            // back where it was, so H#, Bus, Dev and Fun are in view again.
            ListView_Scroll(list, -10000, 0);
            ListView_Scroll(list, 6, 0);
            RECT firstBefore{};
            ASSERT_TRUE(ListView_GetSubItemRect(list, 0, 0, LVIR_LABEL, &firstBefore));
            RECT client{};
            GetClientRect(list, &client);
            bool statusShownAtTheEnd = false;
            boxes.beforeAnswer = [&](HWND) {
                RECT status{};
                statusShownAtTheEnd =
                    ListView_GetSubItemRect(list, 0, kStatus, LVIR_LABEL, &status) &&
                    status.right <= client.right && status.left >= 0;
                return true;
            };
            const std::size_t before = boxes.seen.size();
            Click(dlg, kIdStart);
            boxes.beforeAnswer = nullptr;
            EXPECT_TRUE(statusShownAtTheEnd);
            RECT firstAfter{};
            ASSERT_TRUE(ListView_GetSubItemRect(list, 0, 0, LVIR_LABEL, &firstAfter));
            EXPECT_EQ(firstAfter.left, firstBefore.left);
            EXPECT_FALSE(window.Busy());
            EXPECT_GT(boxes.seen.size(), before); // the end-of-run boxes, answered
            EXPECT_EQ(dialog.Session().slotStatus()[0], StatusCode::UpdatePass);
            EXPECT_EQ(dialog.Session().slotStatus()[1], StatusCode::UpdateFail);
            EXPECT_EQ(CellText(list, 1, kStatus), L"Update SPI flash ROM fail.");
            EXPECT_TRUE(FlashStartsWith(*h->Bench(), 0, Image(2, 13)));

            // The colours custom draw gave the cells at the last paint.
            RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            const auto pass = window.ListWindow().LastDrawn(0, kStatus);
            const auto fail = window.ListWindow().LastDrawn(1, kStatus);
            const auto bus = window.ListWindow().LastDrawn(0, 1);
            ASSERT_TRUE(pass && fail && bus);
            EXPECT_EQ(pass->background, Rgb(128, 255, 255));
            EXPECT_EQ(fail->background, Rgb(255, 162, 208));
            EXPECT_EQ(bus->background, Rgb(255, 255, 255));
            EXPECT_EQ(pass->text, Rgb(0, 0, 0));
            // And what reached the screen, beside the text in the Status cell.
            RECT cell{};
            ASSERT_TRUE(ListView_GetSubItemRect(list, 1, kStatus, LVIR_LABEL, &cell));
            HDC dc = GetDC(list);
            const COLORREF painted = GetPixel(dc, cell.left + 3, (cell.top + cell.bottom) / 2);
            ReleaseDC(list, dc);
            EXPECT_EQ(painted, RGB(255, 162, 208));

            // After the run the focus is back on Start, never on DisablePM: Enter runs no power
            // command.
            const HWND focus = GetFocus();
            EXPECT_EQ(focus, GetDlgItem(dlg, kIdStart));
            PostMessageW(focus, WM_KEYDOWN, VK_RETURN, 0);
            PostMessageW(focus, WM_KEYUP, VK_RETURN, 0);
            RouteWaiting(window);
            const std::string journal =
                h->dir.Exists("events.log") ? h->dir.Read("events.log") : std::string();
            EXPECT_EQ(journal.find("console "), std::string::npos) << journal;
            EXPECT_EQ(journal.find("registry "), std::string::npos) << journal;
            EXPECT_FALSE(dialog.IsEnded());

            // Tab in the list walks every following cell, leaving the last one in view, then
            // the focus moves on to the next control.
            ListView_Scroll(list, -10000, 0);
            SendMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(list), TRUE);
            RECT last{};
            ASSERT_TRUE(ListView_GetSubItemRect(list, 1, kStatus, LVIR_LABEL, &last));
            RECT listClient{};
            GetClientRect(list, &listClient);
            ASSERT_GT(last.right, listClient.right); // the Status column starts off-screen
            PostMessageW(list, WM_KEYDOWN, VK_TAB, 0);
            RouteWaiting(window);
            ASSERT_TRUE(ListView_GetSubItemRect(list, 1, kStatus, LVIR_LABEL, &last));
            EXPECT_LE(last.right, listClient.right);
            EXPECT_GE(last.left, 0);
            EXPECT_EQ(GetFocus(), GetDlgItem(dlg, kIdDev0));

            // A double-click on a cell partly scrolled off to the left scrolls the list until
            // the cell's left edge shows, and only sideways.
            RECT version{};
            ASSERT_TRUE(ListView_GetSubItemRect(list, 0, 4, LVIR_LABEL, &version));
            ASSERT_LT(version.left, 0);
            ASSERT_GT(version.right, 4);
            SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON,
                         MAKELPARAM(version.right - 3, (version.top + version.bottom) / 2));
            RECT after{};
            ASSERT_TRUE(ListView_GetSubItemRect(list, 0, 4, LVIR_LABEL, &after));
            EXPECT_EQ(after.left, 0);
            EXPECT_EQ(after.top, version.top);

            // Shift+Tab walks back to the first cell, then the focus moves to the control
            // before the list.
            ListView_Scroll(list, 10000, 0);
            RECT first{};
            ASSERT_TRUE(ListView_GetSubItemRect(list, 0, 0, LVIR_LABEL, &first));
            ASSERT_LT(first.left, 0);
            SendMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(list), TRUE);
            BYTE keys[256] = {};
            GetKeyboardState(keys);
            const BYTE shiftBefore = keys[VK_SHIFT];
            keys[VK_SHIFT] = 0x80;
            SetKeyboardState(keys);
            PostMessageW(list, WM_KEYDOWN, VK_TAB, 0);
            RouteWaiting(window);
            keys[VK_SHIFT] = shiftBefore;
            SetKeyboardState(keys);
            ASSERT_TRUE(ListView_GetSubItemRect(list, 0, 0, LVIR_LABEL, &first));
            EXPECT_GE(first.left, 0);
            EXPECT_EQ(GetFocus(), GetDlgItem(dlg, kIdKeepRecordTable));

            // "About" in the system menu, after a separator; it opens the About box.
            HMENU menu = GetSystemMenu(dlg, FALSE);
            ASSERT_NE(menu, nullptr);
            const int count = GetMenuItemCount(menu);
            ASSERT_GE(count, 2);
            EXPECT_EQ(GetMenuItemID(menu, count - 1), kIdmAboutBox);
            wchar_t item[64] = {};
            GetMenuStringW(menu, count - 1, item, 64, MF_BYPOSITION);
            EXPECT_EQ(std::wstring(item), L"\u95DC\u65BC NimbrelWin(&A)...");
            MENUITEMINFOW separator{};
            separator.cbSize = sizeof(separator);
            separator.fMask = MIIM_FTYPE;
            GetMenuItemInfoW(menu, static_cast<UINT>(count - 2), TRUE, &separator);
            EXPECT_NE(separator.fType & MFT_SEPARATOR, 0u);
            const std::size_t beforeAbout = boxes.seen.size();
            SendMessageW(dlg, WM_SYSCOMMAND, kIdmAboutBox, 0);
            ASSERT_EQ(boxes.seen.size(), beforeAbout + 1);
            const SeenBox& about = boxes.seen.back();
            EXPECT_EQ(about.caption, L"\u95DC\u65BC NimbrelWin");
            EXPECT_TRUE(SawBox({about}, L"NimbrelWin, 1.0 \u7248"));
            EXPECT_TRUE(SawBox({about}, L"\u78BA\u5B9A"));

            // Esc: the Cancel command closes the window without saving.
            PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        });
    ASSERT_TRUE(status.has_value()) << "no window could be made";
    EXPECT_TRUE(shown);
}

// Keys typed into the path box land where the caret is, one after the other; what the box
// holds is what Rescan saves.
TEST_F(Win32Window, PathBoxTakesTypingAndRescanSavesIt) {
    BoxAnswerer boxes(nullptr);
    ASSERT_TRUE(boxes.Hooked());
    const std::string start = (h->dir.Path() / "new.bin").string();
    std::wstring typed;
    const std::optional<int> status = win32::RunNimbrelWindow(
        h->App(), "NimbrelWin", nullptr, [&](CNimbrelDlgWindow& window, CNimbrelDlg& dialog) {
            const HWND dlg = window.Handle();
            boxes.SetMainWindow(dlg);
            // The first focus is FW Browser, the first control the operator uses.
            EXPECT_EQ(GetFocus(), GetDlgItem(dlg, kIdFwBrowser));
            const HWND box = GetDlgItem(dlg, kIdFwPath);
            SendMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(box), TRUE);
            SendMessageW(box, EM_SETSEL, 0x7FFF, 0x7FFF); // caret at the end, as a click leaves it
            for (const wchar_t c : std::wstring(L"_abc")) {
                PostMessageW(box, WM_CHAR, c, 1);
                RouteWaiting(window);
            }
            EXPECT_EQ(WindowText(box), Widen(start) + L"_abc");
            EXPECT_EQ(dialog.Options().firmwarePath, start + "_abc");
            for (int i = 0; i < 2; ++i) {
                PostMessageW(box, WM_CHAR, VK_BACK, 1);
                RouteWaiting(window);
            }
            typed = WindowText(box);
            EXPECT_EQ(typed, Widen(start) + L"_a");
            EXPECT_EQ(GetFocus(), box);
            Click(dlg, kIdRescan);
            PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        });
    ASSERT_TRUE(status.has_value()) << "no window could be made";
    UpdateOptions saved;
    ASSERT_TRUE(LoadSettings(SettingsPathFor(h->dir.Path().string()), saved));
    EXPECT_EQ(saved.firmwarePath, start + "_a");
}

// A firmware path typed or chosen outside the system code page: the settings file gets its
// short name, which opens the same file; without one it keeps the old path and a box says so.
struct CodePageCase {
    const char* name;
    std::wstring file; // under the scratch folder
    bool exists;
    const char* savedAs; // "short": an ASCII short name of the file; "old": the previous path;
                         // "same": the path as typed
};

TEST_F(Win32Window, AFirmwarePathOutsideTheCodePageIsSavedByItsShortNameOrSaidAtOnce) {
    ASSERT_EQ(GetACP(), 1252u) << "written for Wine's default code page";
    const CodePageCase cases[] = {
        {"ShortName", L"F\u00EDrmw\u00E4re \u65B0.bin", true, "short"},
        {"NoShortName", L"\u4E0D\u5728\\\u65B0.bin", false, "old"},
        {"InTheCodePage", L"F\u00EDrmw\u00E4re.bin", true, "same"},
    };
    const std::string start = (h->dir.Path() / "new.bin").string();
    const std::string settings = SettingsPathFor(h->dir.Path().string());
    // The typed path is cut at 126 characters: the files lie in a short folder of their own.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cp" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    struct Removed {
        std::filesystem::path path;
        ~Removed() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } removed{folder};
    for (const CodePageCase& c : cases) {
        UpdateOptions options;
        options.firmwarePath = start;
        ASSERT_TRUE(SaveSettings(settings, options));
        const std::filesystem::path file = folder / c.file;
        if (c.exists) {
            std::filesystem::copy_file(h->dir.Path() / "new.bin", file,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        const std::wstring typed = file.wstring();
        BoxAnswerer boxes(nullptr);
        ASSERT_TRUE(boxes.Hooked());
        const std::optional<int> status = win32::RunNimbrelWindow(
            h->App(), "NimbrelWin", nullptr, [&](CNimbrelDlgWindow& window, CNimbrelDlg&) {
                const HWND dlg = window.Handle();
                boxes.SetMainWindow(dlg);
                SetWindowTextW(GetDlgItem(dlg, kIdFwPath), typed.c_str());
                RouteWaiting(window);
                Click(dlg, kIdRescan);
                PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            });
        ASSERT_TRUE(status.has_value()) << "no window could be made";
        UpdateOptions saved;
        ASSERT_TRUE(LoadSettings(settings, saved)) << c.name;
        const bool said = SawBox(boxes.seen, L"load_fw in ");
        const std::string savedAs = c.savedAs;
        EXPECT_EQ(said, savedAs == "old") << c.name;
        if (savedAs == "old") {
            EXPECT_EQ(saved.firmwarePath, start) << c.name;
            EXPECT_TRUE(SawBox(boxes.seen, L"keeps its previous value: \"" + typed +
                                               L"\" cannot be written in the system code page"))
                << c.name;
        } else if (savedAs == "same") {
            EXPECT_EQ(PathFromUtf8(saved.firmwarePath), file) << c.name;
        } else {
            EXPECT_NE(PathFromUtf8(saved.firmwarePath), file) << c.name;
            EXPECT_TRUE(std::all_of(saved.firmwarePath.begin(), saved.firmwarePath.end(),
                                    [](char ch) { return ch > 0 && ch < 0x7F; }))
                << saved.firmwarePath;
            EXPECT_TRUE(std::filesystem::equivalent(PathFromUtf8(saved.firmwarePath), file))
                << c.name << ": " << saved.firmwarePath;
        }
    }
}

} // namespace
} // namespace nimbrel::test
