#pragma once
// The working copy of the command line and the switch table.

#include "app/StartupSwitches.h"

#include <string>
#include <string_view>

namespace nimbrel {

// Underscores, tabs and line feeds deleted, everything else kept in order, upper-cased.
std::string BuildWorkingCopy(std::string_view argumentText);

// "/?" or "/H" anywhere in the working copy.
bool WantsUsage(std::string_view workingCopy);

struct SwitchScan {
    StartupSwitches switches;
    bool versionMissing = false; // "/L" given with nothing left after it
};

// Tests "/O", "/P", "/A", "/S" and "/L" in that order, cutting each out of `workingCopy`.
SwitchScan ScanModeSwitches(std::string& workingCopy);

// Every occurrence of `what` removed from `text`.
void RemoveAll(std::string& text, std::string_view what);

// White space (space, \t, \r, \n, \v, \f) stripped from both ends.
void Trim(std::string& text);

// The usage text shown for "/?" and "/H".
std::string_view UsageText();

} // namespace nimbrel
