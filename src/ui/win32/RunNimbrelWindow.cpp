#include "ui/win32/RunNimbrelWindow.h"

#include "app/AppContext.h"
#include "app/CNimbrelDlg.h"
#include "ui/win32/CNimbrelDlgWindow.h"
#include "ui/win32/Win32Prompter.h"

#include <string>

#include "ui/win32/WinApi.h"

namespace nimbrel::win32 {
namespace {

// Without the access library the list stays empty; an operator at the window is told why
// before looking at it. Unattended and hidden runs say it on standard error only.
void ShowLoadProblem(AppContext& app, CNimbrelDlg& dialog) {
    const std::string problem = app.io.LoadProblem();
    const StartupSwitches& switches = dialog.Switches();
    if (problem.empty() || switches.silentMode || switches.autoMode || switches.deviceLogMode ||
        switches.unattendedPowerManagement) {
        return;
    }
    dialog.Prompts().ShowMessage("No hardware access: " + problem +
                                     ".\r\nNo controller can be found until this is mended.",
                                 "", PromptButtons::Ok, PromptIcon::Error);
}

} // namespace

std::optional<int>
RunNimbrelWindow(AppContext& app, std::string_view defaultCaption, Prompter* prompter,
                 const std::function<void(CNimbrelDlgWindow&, CNimbrelDlg&)>& onShown) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC =
        ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES;
    InitCommonControlsEx(&controls);

    CNimbrelDlgWindow window(GetModuleHandleW(nullptr));
    if (!window.Create()) {
        return std::nullopt;
    }
    // Boxes are owned by the window only while it is on screen.
    Win32Prompter boxes(
        [&window]() -> HWND { return window.IsWindowVisible() ? window.Handle() : nullptr; },
        std::string(defaultCaption));
    CNimbrelDlg dialog(app, window, prompter != nullptr ? *prompter : boxes, &window.Runner());
    window.AttachLogic(&dialog);
    window.Initialize();
    // Quit requests made during start-up, usage and the unattended modes end here, before the
    // window takes a single event.
    if (!dialog.IsFinished() && !window.Closed()) {
        window.RunModalLoop([&] {
            ShowLoadProblem(app, dialog);
            if (onShown) {
                onShown(window, dialog);
            }
        });
    }
    window.AttachLogic(nullptr);
    dialog.SettleStop();
    return dialog.ExitStatus();
}

} // namespace nimbrel::win32
