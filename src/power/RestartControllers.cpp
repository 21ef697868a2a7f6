/*
 * Runs the console tool twice, with a wait and a fixed pause after each run, then has the command
 * interpreter rescan.
 */
#include "power/RestartControllers.h"

#include <array>
#include <string>

namespace nimbrel {

void RestartControllers(DeviceConsole& console, MillisecondClock& clock,
                        std::string_view startupDirectory) {
    // No separator: "C:\T" becomes "C:\T.\devconAMD64.exe", which names the tool inside C:\T.
    std::string file(startupDirectory);
    file.append(kConsoleToolName);

    ToolProcess process = 0;
    for (std::string_view parameters : std::array{kRestartParameters1, kRestartParameters2}) {
        // A launch that returns 0 leaves process as it was, so after a failed second launch the
        // wait is on the first tool again.
        if (const ToolProcess started = console.Launch(file, parameters); started != 0) {
            process = started;
        }
        console.Wait(process, kToolWaitMs);
        clock.PauseMs(kAfterToolPauseMs);
    }
    console.RunInterpreter(kRescanCommand);
}

} // namespace nimbrel
