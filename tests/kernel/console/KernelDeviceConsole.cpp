// The Linux device console on the guest's real /sys and /proc, for the real-kernel test: the
// program never restarts a function itself, so this asks the console what DisablePM would.
//
// usage: kernel_device_console restart PATTERN...   (one "Restart PATTERN..." launch)
//        kernel_device_console rescan               (the PCI rescan batch file)
// What the console did or refused goes to standard output, one line each.

#include "platform/linux/LinuxDeviceConsole.h"

#include <iostream>
#include <string>
#include <string_view>

using nimbrel::linux_platform::kDeviceConsoleName;
using nimbrel::linux_platform::kRescanBatchName;
using nimbrel::linux_platform::LinuxDeviceConsole;
using nimbrel::linux_platform::LinuxDeviceConsoleOptions;

int main(int argc, char** argv) {
    const std::string_view verb = argc > 1 ? argv[1] : "";
    LinuxDeviceConsole console(LinuxDeviceConsoleOptions{}, std::cout);
    if (verb == "restart" && argc > 2) {
        std::string parameters = "Restart";
        for (int i = 2; i < argc; ++i) {
            parameters.append(" ").append(argv[i]);
        }
        return console.Launch(kDeviceConsoleName, parameters) != 0 ? 0 : 1;
    }
    if (verb == "rescan" && argc == 2) {
        console.RunInterpreter(kRescanBatchName);
        return 0;
    }
    std::cerr << "usage: kernel_device_console restart PATTERN... | rescan\n";
    return 2;
}
