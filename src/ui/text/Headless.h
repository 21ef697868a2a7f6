#pragma once
// The headless front end: the main dialog's logic on a text surface.

#include "app/AppContext.h"
#include "platform/Prompter.h"
#include "ui/text/TextPrompter.h"

#include <string_view>

namespace nimbrel {

// Runs start-up (and any unattended mode). If the program would then go on interactively, it
// ends as the window's close box would (no settings saved). Message boxes go to app.out as
// "[caption] text" (defaultCaption when the box names none), Yes/No questions get yesNoAnswer; the
// scan notice goes to app.err; the device list is printed to app.out at the end, except after "/P",
// whose "PASS" or "FAIL" is all that standard output carries. With `progress`, each slot's flash
// progress goes to app.err while a run goes on. Returns the exit status.
int RunHeadless(AppContext& app, PromptAnswer yesNoAnswer,
                std::string_view defaultCaption = kProgramName, bool progress = false);

} // namespace nimbrel
