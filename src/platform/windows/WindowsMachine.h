#pragma once
// Every real-machine backend on Windows in one place.

#include "platform/windows/WindowsClock.h"
#include "platform/windows/WindowsDeviceConsole.h"
#include "platform/windows/WindowsDeviceEnumerator.h"
#include "platform/windows/WindowsMachineRegistry.h"
#include "platform/windows/WindowsRecoveryStore.h"
#include "platform/windows/WindowsSystemRestart.h"
#include "platform/windows/WindowsVeskIo.h"

#include <iosfwd>

namespace nimbrel::windows_platform {

struct WindowsMachine {
    explicit WindowsMachine(std::ostream& diagnostics) : console(diagnostics) {}

    WindowsVeskIo io;
    WindowsClock clock;
    WindowsDeviceEnumerator devices;
    WindowsMachineRegistry registry;
    WindowsDeviceConsole console;
    WindowsSystemRestart systemRestart; // restarts the real machine: never used by tests
    WindowsRecoveryStore recovery{ProgramDataRecoveryFolder(), true}; // under ProgramData
};

} // namespace nimbrel::windows_platform
