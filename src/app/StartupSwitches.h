#pragma once
// The command-line switch state the main dialog keeps.

#include <string>

namespace nimbrel {

struct StartupSwitches {
    bool deviceLogMode = false;             // "/O"
    bool unattendedPowerManagement = false; // "/P"
    bool autoMode = false;                  // "/A"
    bool silentMode = false;                // "/S"
    bool versionRestricted = false;         // "/L"
    std::string versionPattern;             // what "/L" leaves, upper case
};

} // namespace nimbrel
