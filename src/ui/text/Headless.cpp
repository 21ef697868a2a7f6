#include "ui/text/Headless.h"

#include "app/CNimbrelDlg.h"
#include "ui/text/TextPrompter.h"
#include "ui/text/TextSurface.h"
#include "update/WorkRunner.h"

namespace nimbrel {

int RunHeadless(AppContext& app, PromptAnswer yesNoAnswer, std::string_view defaultCaption,
                bool progress) {
    TextSurface surface(app.err, progress ? &app.err : nullptr);
    TextPrompter prompter(app.out, yesNoAnswer, std::string(defaultCaption));
    // The scan and the runs work on a thread of their own; this thread owns the dialog and
    // takes their messages.
    ThreadWorkRunner runner;
    CNimbrelDlg dialog(app, surface, prompter, &runner);
    dialog.OnInitDialog();
    if (!dialog.IsFinished()) {
        dialog.OnCancelCommand();
    }
    dialog.SettleStop();
    const StartupSwitches& sw = dialog.Switches();
    const bool powerModeRan = sw.unattendedPowerManagement && !sw.autoMode;
    if (!powerModeRan && dialog.ListedDevices()) {
        PrintDeviceTable(*dialog.ListedDevices(), app.out);
    }
    return dialog.ExitStatus();
}

} // namespace nimbrel
