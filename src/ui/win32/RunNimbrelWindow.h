#pragma once
// The Windows front end: the main dialog in a window made from its resource template.

#include "app/AppContext.h"

#include <functional>
#include <optional>
#include <string_view>

namespace nimbrel {
class CNimbrelDlg;
class Prompter;
} // namespace nimbrel

namespace nimbrel::win32 {

class CNimbrelDlgWindow;

// Runs the main dialog in its window to its end and returns the exit status
// (CNimbrelDlg::ExitStatus); nullopt, before any of the logic ran, when no window can be made.
// Message boxes name `defaultCaption` when they have no caption of their own. `prompter`
// replaces the message boxes when given; `onShown` runs once the window is on screen.
std::optional<int>
RunNimbrelWindow(AppContext& app, std::string_view defaultCaption, Prompter* prompter = nullptr,
                 const std::function<void(CNimbrelDlgWindow&, CNimbrelDlg&)>& onShown = {});

} // namespace nimbrel::win32
