#include "ui/win32/RunNimbrelWindow.h"

#include "app/AccessNotes.h"
#include "app/AppContext.h"
#include "app/CNimbrelDlg.h"
#include "app/CommandLine.h"
#include "ui/win32/CNimbrelDlgWindow.h"
#include "ui/win32/StopWake.h"
#include "ui/win32/Win32Prompter.h"

#include <string>

#include "ui/win32/WinApi.h"

namespace nimbrel::win32 {
namespace {

// Without the access library the list stays empty; an operator at the window is told why
// before anything else, also before an automatic run and with the window hidden, which show
// their boxes anyway. The usage box loads nothing, and "/O" and "/P" show no box: they say it
// on standard error only.
void ShowLoadProblem(AppContext& app, CNimbrelDlgWindow& window, Prompter& boxes) {
    std::string commandLine = BuildWorkingCopy(app.argumentText);
    if (WantsUsage(commandLine)) {
        return;
    }
    const StartupSwitches switches = ScanModeSwitches(commandLine).switches;
    if (switches.deviceLogMode || switches.unattendedPowerManagement) {
        return;
    }
    const std::string problem = app.io.ProbeLoad();
    if (problem.empty()) {
        return;
    }
    window.RunCommand([&] {
        boxes.ShowMessage(LoadProblemText(problem), "", PromptButtons::Ok, PromptIcon::Error);
    });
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
    // A stop asked for from the console or the system reaches the window on its own thread.
    const StopWake stopWake(app.stop != nullptr ? app.stop->WakeEvent() : nullptr, window.Handle(),
                            CNimbrelDlgWindow::StopMessage());
    ShowLoadProblem(app, window, dialog.Prompts());
    window.Initialize();
    // Quit requests made during start-up, usage and the unattended modes end here, before the
    // window takes a single event.
    if (!dialog.IsFinished() && !window.Closed()) {
        window.RunModalLoop([&] {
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
