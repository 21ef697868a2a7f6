#include "ui/win32/CNimbrelDlgWindow.h"

#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "platform/windows/WideText.h"
#include "ui/win32/CAboutDlg.h"
#include "ui/win32/ResourceIds.h"

#include <iterator>
#include <string_view>

#include "ui/win32/WinApi.h"

namespace nimbrel::win32 {
namespace {

using windows_platform::Utf8ToWide;
using windows_platform::WideToUtf8;

// Wakes the window's thread to run what the worker posted.
constexpr UINT kWmRunPosted = WM_APP + 1;
// A stop was asked for from outside the window.
constexpr UINT kWmStopRequested = WM_APP + 2;
// While a stop waits for a command to end, boxes the command opens are closed on this timer.
constexpr UINT_PTR kStopTimer = 1;
constexpr UINT kStopRetryMs = 100;

// A dialog box of this thread other than the main window, asked to end as its No, Cancel or
// (with nothing else) OK button would.
BOOL CALLBACK CloseBox(HWND box, LPARAM mainWindow) {
    wchar_t className[16] = {};
    GetClassNameW(box, className, static_cast<int>(std::size(className)));
    if (box == reinterpret_cast<HWND>(mainWindow) || std::wstring_view(className) != L"#32770") {
        return TRUE;
    }
    int answer = IDOK;
    for (const int button : {IDNO, IDCANCEL}) {
        if (HWND control = GetDlgItem(box, button);
            control != nullptr && IsWindowVisible(control)) {
            answer = button;
            break;
        }
    }
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, answer)));
    return TRUE;
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lp);
    }
    auto* self = reinterpret_cast<CNimbrelDlgWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    std::intptr_t result = 0;
    if (!self->OnMessage(hwnd, message, static_cast<std::uintptr_t>(wp),
                         static_cast<std::intptr_t>(lp), result)) {
        return FALSE;
    }
    if (message == WM_INITDIALOG || message == WM_QUERYDRAGICON) {
        return static_cast<INT_PTR>(result); // answered through the return value
    }
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, static_cast<LONG_PTR>(result));
    return TRUE;
}

// Keys and clicks inside the window. The title bar and frame (moving, minimising, restoring)
// are the window manager's: they pass during a run too, and a close from there is refused by
// the Cancel command while the run lasts.
bool IsInputMessage(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

HICON LoadAppIcon(HINSTANCE instance, int metricX, int metricY) {
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIdrMainFrame), IMAGE_ICON,
                                         GetSystemMetrics(metricX), GetSystemMetrics(metricY),
                                         LR_DEFAULTCOLOR));
}

} // namespace

CNimbrelDlgWindow::CNimbrelDlgWindow(HINSTANCE instance)
    : instance_(instance), runner_([this] { WakeRunner(); }, [this] { return RouteOne(); }) {}

CNimbrelDlgWindow::~CNimbrelDlgWindow() {
    scanNotice_.End();
    listView_.reset();
    if (hwnd_ != nullptr) {
        DestroyWindow(hwnd_);
    }
    for (HICON icon : {bigIcon_, smallIcon_}) {
        if (icon != nullptr) {
            DestroyIcon(icon);
        }
    }
}

bool CNimbrelDlgWindow::Create() {
    if (hwnd_ != nullptr) {
        return true;
    }
    // The window stays hidden (the template is not visible) until start-up is over.
    CreateDialogParamW(instance_, MAKEINTRESOURCEW(kIddMainDialog), nullptr, DialogProc,
                       reinterpret_cast<LPARAM>(this));
    return hwnd_ != nullptr && listView_ != nullptr;
}

void CNimbrelDlgWindow::OnInitDialog() {
    bigIcon_ = LoadAppIcon(instance_, SM_CXICON, SM_CYICON);
    smallIcon_ = LoadAppIcon(instance_, SM_CXSMICON, SM_CYSMICON);
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    if (HWND list = GetDlgItem(hwnd_, kIdDeviceList)) {
        listView_ = std::make_unique<Win32ListView>(list, list_);
    }
    // A themed bar ignores its colour. A class list naming no class turns theming off for
    // the bar; Wine takes only this form, Windows both it and empty strings.
    if (HWND progress = GetDlgItem(hwnd_, kIdProgress)) {
        SetWindowTheme(progress, L" ", L" ");
        // Without its theme the bar draws no frame of its own: give it the classic edge.
        const LONG_PTR ex = GetWindowLongPtrW(progress, GWL_EXSTYLE);
        SetWindowLongPtrW(progress, GWL_EXSTYLE, ex | WS_EX_STATICEDGE);
        SetWindowPos(progress, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    // The border still sizes the window, but never below the template, where controls vanish.
    RECT r{};
    GetWindowRect(hwnd_, &r);
    minTrackWidth_ = r.right - r.left;
    minTrackHeight_ = r.bottom - r.top;
}

void CNimbrelDlgWindow::Initialize() {
    if (logic_ == nullptr) {
        return;
    }
    BeginBusy();
    logic_->OnInitDialog();
    EndBusy();
}

void CNimbrelDlgWindow::RunModalLoop(const std::function<void()>& onShown) {
    if (logic_ == nullptr || hwnd_ == nullptr) {
        return;
    }
    // "/S" hides the window through start-up and the unattended runs only; an operator who is
    // to take over needs to see it.
    if (!Closed() && !logic_->IsFinished()) {
        ShowWindow(hwnd_, SW_SHOW);
        SetForegroundWindow(hwnd_);
        // Start-up ran hidden, so its focus parking left the focus on the list: the operator
        // begins with the first control.
        if (HWND first = Control(kIdFwBrowser); first != nullptr && IsWindowEnabled(first)) {
            SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
        }
        UpdateWindow(hwnd_);
        if (onShown) {
            onShown();
        }
    }
    while (!Closed() && !logic_->IsFinished()) {
        if (!RouteOne()) {
            break;
        }
    }
}

bool CNimbrelDlgWindow::RouteOne() {
    MSG msg{};
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam)); // for the outer loops
        }
        return false;
    }
    Route(msg);
    return true;
}

bool CNimbrelDlgWindow::IsOperatorInput(const MSG& msg) const {
    return hwnd_ != nullptr && IsInputMessage(msg.message) &&
           (msg.hwnd == hwnd_ || IsChild(hwnd_, msg.hwnd));
}

void CNimbrelDlgWindow::Route(MSG& msg) {
    if (busy_ && IsOperatorInput(msg)) {
        return;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && listView_ != nullptr &&
        msg.hwnd == listView_->Handle()) {
        const bool ctrl = GetKeyState(VK_CONTROL) < 0;
        const bool shift = GetKeyState(VK_SHIFT) < 0;
        if (list_.PreTranslateKeyDown(VK_TAB, ctrl, shift)) {
            return;
        }
    }
    if (hwnd_ != nullptr && IsDialogMessageW(hwnd_, &msg)) {
        return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void CNimbrelDlgWindow::WakeRunner() {
    PostMessageW(hwnd_, kWmRunPosted, 0, 0);
}

bool CNimbrelDlgWindow::OnMessage(HWND hwnd, unsigned message, std::uintptr_t wp, std::intptr_t lp,
                                  std::intptr_t& result) {
    switch (message) {
    case WM_INITDIALOG:
        hwnd_ = hwnd;
        OnInitDialog();
        result = TRUE;
        return true;
    case kWmRunPosted:
        runner_.Drain();
        return true;
    case WM_COMMAND:
        OnCommandMessage(LOWORD(wp), HIWORD(wp));
        return true;
    case WM_NOTIFY:
        return OnNotify(reinterpret_cast<const void*>(lp), result);
    case WM_SYSCOMMAND:
        if ((wp & 0xFFF0u) == kIdmAboutBox && logic_ != nullptr && !busy_) {
            RunCommand([this, wp] { logic_->OnSysCommand(static_cast<unsigned>(wp)); });
            return true;
        }
        return false;
    case kWmStopRequested:
        OnStop();
        return true;
    case WM_TIMER:
        if (wp != kStopTimer) {
            return false;
        }
        OnStop();
        return true;
    case WM_QUERYENDSESSION:
        // The session is ending: a command under way ends as after a stop (open boxes closed,
        // a run stopping between controllers) and the window closes once it has; until then
        // the session is asked to wait. The close box stays refused during a run.
        if (busy_ && logic_ != nullptr) {
            logic_->RequestStop();
            ShutdownBlockReasonCreate(hwnd_, L"Finishing the controllers in progress");
            OnStop();
            result = FALSE;
        } else {
            result = TRUE;
        }
        return true;
    case WM_ENDSESSION:
        // The process may be ended as soon as this returns: the dialog ends here, as stopped.
        if (wp != FALSE && logic_ != nullptr) {
            logic_->RequestStop();
            OnStop();
        }
        result = 0;
        return true;
    case WM_CLOSE:
        // The close box is the Cancel command.
        OnCommandMessage(IDCANCEL, BN_CLICKED);
        return true;
    case WM_PAINT:
        if (IsIconic(hwnd_)) {
            OnPaintIconic();
            return true;
        }
        return false;
    case WM_QUERYDRAGICON:
        result = reinterpret_cast<std::intptr_t>(bigIcon_);
        return true;
    case WM_GETMINMAXINFO:
        if (minTrackWidth_ > 0) {
            auto* info = reinterpret_cast<MINMAXINFO*>(lp);
            info->ptMinTrackSize.x = minTrackWidth_;
            info->ptMinTrackSize.y = minTrackHeight_;
            return true;
        }
        return false;
    default:
        return false;
    }
}

unsigned CNimbrelDlgWindow::StopMessage() {
    return kWmStopRequested;
}

void CNimbrelDlgWindow::OnStop() {
    if (logic_ == nullptr || hwnd_ == nullptr) {
        return;
    }
    if (busy_) {
        // The command ends first (a run stops between controllers by itself); a box waiting
        // for an answer would hold it, so it gets the answer nobody is there to give.
        EnumThreadWindows(GetCurrentThreadId(), CloseBox, reinterpret_cast<LPARAM>(hwnd_));
        SetTimer(hwnd_, kStopTimer, kStopRetryMs, nullptr);
        return;
    }
    KillTimer(hwnd_, kStopTimer);
    RunCommand([this] { logic_->OnStopRequest(); });
}

void CNimbrelDlgWindow::OnCommandMessage(int id, int code) {
    if (busy_ || logic_ == nullptr) {
        return;
    }
    switch (id) {
    case IDOK:
    case IDCANCEL:
        // Enter and Esc reach the hidden buttons only while they are enabled.
        if (IsEnabled(id)) {
            RunCommand([this, id] { logic_->OnCommand(id); });
        }
        return;
    case kIdFwPath:
        // Only the operator's edits: the logic runs the handler itself after its own. Not a
        // command: parking and returning the focus would select the whole text, and the next
        // key would replace it.
        if (code == EN_CHANGE && !settingText_) {
            logic_->OnFwPathChanged();
        }
        return;
    default:
        if (code == BN_CLICKED && IsControlId(id) && id != kIdDeviceList && id != kIdProgress) {
            RunCommand([this, id] { logic_->OnCommand(id); });
        }
        return;
    }
}

bool CNimbrelDlgWindow::OnNotify(const void* header, std::intptr_t& result) {
    const auto* hdr = static_cast<const NMHDR*>(header);
    if (hdr == nullptr || hdr->idFrom != static_cast<UINT_PTR>(kIdDeviceList) ||
        listView_ == nullptr) {
        return false;
    }
    switch (hdr->code) {
    case NM_CUSTOMDRAW: {
        auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(hdr));
        long long answer = 0;
        if (listView_->OnCustomDraw(*draw, answer)) {
            result = static_cast<std::intptr_t>(answer);
            return true;
        }
        return false;
    }
    case NM_DBLCLK: {
        const auto* click = reinterpret_cast<const NMITEMACTIVATE*>(hdr);
        list_.OnDoubleClick(click->iItem, click->iSubItem);
        return false;
    }
    case LVN_COLUMNCLICK: {
        const auto* click = reinterpret_cast<const NMLISTVIEW*>(hdr);
        result = list_.OnColumnClick(click->iSubItem);
        return true;
    }
    default:
        return false;
    }
}

void CNimbrelDlgWindow::OnPaintIconic() {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd_, &ps);
    SendMessageW(hwnd_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client{};
    GetClientRect(hwnd_, &client);
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, bigIcon_);
    EndPaint(hwnd_, &ps);
}

void CNimbrelDlgWindow::BeginBusy() {
    busy_ = true;
    // Disabling the focused control would leave Enter after the command to whatever took the
    // focus meanwhile (DisablePM stays enabled): park it on the list, which stays enabled, and
    // give it back afterwards.
    HWND focus = GetFocus();
    savedFocus_ = focus != nullptr && (focus == hwnd_ || IsChild(hwnd_, focus)) ? focus : nullptr;
    if (savedFocus_ != nullptr && listView_ != nullptr) {
        SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(listView_->Handle()), TRUE);
    }
}

void CNimbrelDlgWindow::EndBusy() {
    // Input that arrived while the command ran is dropped here, not delivered afterwards.
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    }
    while (PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
    }
    busy_ = false;
    RestoreFocus();
    if (Closed() || (logic_ != nullptr && logic_->IsFinished())) {
        PostMessageW(hwnd_, WM_NULL, 0, 0); // let the loop see it
    }
}

void CNimbrelDlgWindow::RestoreFocus() {
    HWND target = savedFocus_;
    savedFocus_ = nullptr;
    if (target == nullptr || hwnd_ == nullptr) {
        return;
    }
    const auto usable = [](HWND w) {
        return w != nullptr && IsWindow(w) && IsWindowEnabled(w) && ::IsWindowVisible(w);
    };
    if (target == hwnd_ || !usable(target)) {
        target = Control(kIdStart);
    }
    if (usable(target)) {
        SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
    }
}

HWND CNimbrelDlgWindow::Control(int id) const {
    return hwnd_ != nullptr && IsControlId(id) ? GetDlgItem(hwnd_, id) : nullptr;
}

bool CNimbrelDlgWindow::IsChecked(int id) const {
    HWND c = Control(id);
    return c != nullptr && SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CNimbrelDlgWindow::SetChecked(int id, bool checked) {
    if (HWND c = Control(id)) {
        SendMessageW(c, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

bool CNimbrelDlgWindow::IsEnabled(int id) const {
    HWND c = Control(id);
    return c != nullptr && IsWindowEnabled(c);
}

void CNimbrelDlgWindow::SetEnabled(int id, bool enabled) {
    if (HWND c = Control(id)) {
        EnableWindow(c, enabled ? TRUE : FALSE);
    }
}

std::string CNimbrelDlgWindow::GetText(int id) const {
    HWND c = Control(id);
    if (c == nullptr) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(c)) + 1, L'\0');
    text.resize(
        static_cast<std::size_t>(GetWindowTextW(c, text.data(), static_cast<int>(text.size()))));
    return WideToUtf8(text);
}

void CNimbrelDlgWindow::SetText(int id, std::string_view text) {
    if (HWND c = Control(id)) {
        settingText_ = true;
        SetWindowTextW(c, Utf8ToWide(text).c_str());
        settingText_ = false;
    }
}

void CNimbrelDlgWindow::SetWindowTitle(std::string_view title) {
    if (hwnd_ != nullptr) {
        SetWindowTextW(hwnd_, Utf8ToWide(title).c_str());
    }
}

void CNimbrelDlgWindow::SetWindowVisible(bool visible) {
    hiddenRequested_ = !visible;
    if (hwnd_ != nullptr) {
        ShowWindow(hwnd_, visible ? SW_SHOW : SW_HIDE);
    }
}

bool CNimbrelDlgWindow::IsWindowVisible() const {
    return hwnd_ != nullptr && ::IsWindowVisible(hwnd_);
}

void CNimbrelDlgWindow::AddSystemMenuItem(unsigned command, std::string_view text) {
    HMENU menu = hwnd_ != nullptr ? GetSystemMenu(hwnd_, FALSE) : nullptr;
    if (menu != nullptr) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, command, Utf8ToWide(text).c_str());
    }
}

void CNimbrelDlgWindow::SetProgressRange(int low, int high) {
    SendDlgItemMessageW(hwnd_, kIdProgress, PBM_SETRANGE32, static_cast<WPARAM>(low),
                        static_cast<LPARAM>(high));
}

void CNimbrelDlgWindow::SetProgressPos(int pos) {
    SendDlgItemMessageW(hwnd_, kIdProgress, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

void CNimbrelDlgWindow::SetProgressColor(ColorRef color) {
    SendDlgItemMessageW(hwnd_, kIdProgress, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(color));
}

void CNimbrelDlgWindow::Pump() {
    // Painting and the like only: the operator's input to the window is dropped.
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (IsOperatorInput(msg)) {
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void CNimbrelDlgWindow::BeginScanNotice(std::string_view text, std::string_view caption) {
    scanNotice_.Begin(Utf8ToWide(text), Utf8ToWide(caption));
}

void CNimbrelDlgWindow::EndScanNotice() {
    scanNotice_.End();
}

void CNimbrelDlgWindow::ShowAbout() {
    CAboutDlg about(instance_, IsWindowVisible() ? hwnd_ : nullptr);
    about.DoModal();
}

void CNimbrelDlgWindow::CloseDialog(int result) {
    closedWith_ = result;
    if (hwnd_ != nullptr) {
        ShutdownBlockReasonDestroy(hwnd_);
        ShowWindow(hwnd_, SW_HIDE);
        PostMessageW(hwnd_, WM_NULL, 0, 0);
    }
}

} // namespace nimbrel::win32
