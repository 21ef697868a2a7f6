/*
 * Drives the dialog once, from initialisation to exit status, with text on the error and output
 * streams in place of its window and message boxes.
 */
#include "app/Headless.h"

#include "app/CNimbrelDlg.h"
#include "app/TextPrompter.h"
#include "app/TextSurface.h"

namespace nimbrel {

int RunHeadless(AppContext& app, PromptAnswer yesNoAnswer, std::string_view defaultCaption) {
    TextSurface surface(app.err);
    TextPrompter prompter(app.out, yesNoAnswer, std::string(defaultCaption));
    CNimbrelDlg dialog(app, surface, prompter);
    dialog.OnInitDialog();
    // OnInitDialog can finish the run itself; only a still open dialog is closed.
    if (!dialog.IsFinished()) {
        dialog.OnCancelCommand();
    }
    const StartupSwitches& sw = dialog.Switches();
    const bool powerModeRan = sw.unattendedPowerManagement && !sw.autoMode;
    if (!powerModeRan) {
        PrintDeviceTable(surface.DeviceList(), app.out);
    }
    return dialog.ExitStatus();
}

} // namespace nimbrel
