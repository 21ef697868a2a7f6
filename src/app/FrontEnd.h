#pragma once
// The windowed front end, built only when Qt is found (NIMBREL_HAVE_QT).

#include "app/AppContext.h"

namespace nimbrel {

// Shows the main dialog in a window and runs it to its end; returns the exit status
// (CNimbrelDlg::ExitStatus). Needs a display.
int RunQtDialog(AppContext& app);

} // namespace nimbrel
