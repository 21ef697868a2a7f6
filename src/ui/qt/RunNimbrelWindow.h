#pragma once
// Runs the main dialog in a window: start-up with the window hidden, then the window's events
// until the dialog ends. RunQtDialog (app/FrontEnd.h) uses it with the Qt message boxes.

#include "app/AppContext.h"
#include "platform/Prompter.h"

#include <functional>

namespace nimbrel {
class CNimbrelDlg;
}

namespace nimbrel::qt {

class CNimbrelDlgWindow;

// `prompter` answers the message boxes (null: Qt boxes owned by the window). `onShown` runs
// once the window takes events (tests drive the window from there). Returns the exit status.
int RunNimbrelWindow(AppContext& app, Prompter* prompter,
                     const std::function<void(CNimbrelDlgWindow&, CNimbrelDlg&)>& onShown = {});

} // namespace nimbrel::qt
