#pragma once
// The DisablePM and EnablePM commands of the main dialog.

#include "platform/DeviceConsole.h"
#include "platform/DeviceEnumerator.h"
#include "platform/MachineRegistry.h"
#include "platform/MillisecondClock.h"
#include "platform/Prompter.h"
#include "platform/VeskIo.h"

#include <iosfwd>
#include <optional>
#include <string_view>

namespace nimbrel {

inline constexpr std::string_view kPmTipsCaption = "OrvikTips";
inline constexpr std::string_view kDisablePmOkText = "Disable PowerManagement OK.";
inline constexpr std::string_view kDisablePmFailText = "Disable PowerManagement fail.";
inline constexpr std::string_view kEnablePmOkText = "Enable PowerManagement ok.";
inline constexpr std::string_view kEnablePmFailText = "Enable PowerManagement fail.";
inline constexpr int kPmExitPass = -1;
inline constexpr int kPmExitFail = 0;

struct PowerContext {
    DeviceEnumerator& devices;
    MachineRegistry& registry;
    DeviceConsole& console;
    MillisecondClock& clock;
    Prompter& prompter;
    VeskIo& io; // unloaded before the unattended mode ends the process
    std::string_view startupDirectory;
    bool unattended;   // "/P": report on `out` and end the process
    std::ostream& out; // standard output
};

// Restarts the controllers, then switches runtime power management off. Interactive: shows
// the result box and returns nullopt. Unattended: unloads the access library, writes "PASS" or
// "FAIL" without a line end, flushes, and returns the status the process must end with at once
// (-1 passed, 0 failed); no box is shown.
std::optional<int> OnDisablePM(const PowerContext& context);

// Switches runtime power management on and shows the result box. Restarts nothing.
void OnEnablePM(const PowerContext& context);

} // namespace nimbrel
