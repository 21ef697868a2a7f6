#pragma once
// Restart of the controllers with the device console, then a PCI rescan.

#include "platform/DeviceConsole.h"
#include "platform/MillisecondClock.h"

#include <cstdint>
#include <string_view>

namespace nimbrel {

inline constexpr std::string_view kConsoleToolName = ".\\devconAMD64.exe";
inline constexpr std::string_view kRestartParameters1 = " Restart PCI\\VEN_E1A5&C520* ";
inline constexpr std::string_view kRestartParameters2 = " Restart PCI\\VEN_E1A5&C512* ";
inline constexpr std::string_view kRescanCommand = "rescanPCI.bat";
inline constexpr std::uint32_t kToolWaitMs = 12'000'000;
inline constexpr std::uint32_t kAfterToolPauseMs = 500;

// Two console restarts, each waited for and followed by a pause, then the rescan batch file.
// Failures are not reported: a launch that starts nothing leaves the previous process to be
// waited on, which has ended already.
void RestartControllers(DeviceConsole& console, MillisecondClock& clock,
                        std::string_view startupDirectory);

} // namespace nimbrel
