#pragma once
// Every real-machine backend in one place, each rooted where the options say.

#include "platform/linux/LinuxDeviceConsole.h"
#include "platform/linux/LinuxDeviceEnumerator.h"
#include "platform/linux/LinuxMachineRegistry.h"
#include "platform/linux/LinuxSystemRestart.h"
#include "platform/linux/LinuxVeskIo.h"
#include "platform/linux/PosixRecoveryStore.h"
#include "platform/linux/SteadyClock.h"

#include <filesystem>
#include <iosfwd>

namespace nimbrel::linux_platform {

struct LinuxMachineOptions {
    std::filesystem::path sysfsRoot{kDefaultSysfsRoot};
    std::filesystem::path registryRoot{"/var/lib/nimbrelwin"};
    MountTables mountTables;
    std::filesystem::path processStatus{"/proc/self/status"};
    // The calls the access library makes on sysfs files; null: the system's own.
    SysfsFileCalls* fileCalls = nullptr;
};

struct LinuxMachine {
    LinuxMachine(const LinuxMachineOptions& options, std::ostream& diagnostics)
        : io({options.sysfsRoot, options.processStatus, options.fileCalls}),
          devices(options.sysfsRoot), registry({options.registryRoot, options.sysfsRoot}),
          console({options.sysfsRoot, options.mountTables}, diagnostics),
          recovery(options.registryRoot / "recovery") {}

    LinuxVeskIo io;
    SteadyClock clock;
    LinuxDeviceEnumerator devices;
    LinuxMachineRegistry registry;
    LinuxDeviceConsole console;
    LinuxSystemRestart systemRestart; // restarts the real machine: never used by tests
    PosixRecoveryStore recovery;      // beside the registry store, under its root
};

} // namespace nimbrel::linux_platform
