#pragma once
// The device tools on Linux, built in: nothing named by the caller is ever executed.
// - The device console ("...devconAMD64.exe", "Restart <pattern>..."): every present PCI
//   function with a hardware ID matching a pattern is restarted by unbinding and binding its
//   driver, except one that holds a mounted file system or a swap area.
// - The interpreter command "rescanPCI.bat": a PCI rescan through sysfs.
// Each step runs to its end inside the call; what was done or skipped goes to `diagnostics`.

#include "platform/DeviceConsole.h"
#include "platform/linux/MountedDevices.h"
#include "platform/linux/SysfsPci.h"

#include <filesystem>
#include <iosfwd>
#include <string_view>

namespace nimbrel::linux_platform {

inline constexpr std::string_view kDeviceConsoleName = "devconAMD64.exe";
inline constexpr std::string_view kRescanBatchName = "rescanPCI.bat";

struct LinuxDeviceConsoleOptions {
    std::filesystem::path sysfsRoot{kDefaultSysfsRoot};
    MountTables mountTables;
};

// A device console's pattern rule: ASCII case is ignored and "*" stands for any run of
// characters; everything else must be equal.
bool MatchesHardwareIdPattern(std::string_view pattern, std::string_view hardwareId);

class LinuxDeviceConsole final : public DeviceConsole {
  public:
    LinuxDeviceConsole(LinuxDeviceConsoleOptions options, std::ostream& diagnostics)
        : options_(std::move(options)), diagnostics_(diagnostics) {}

    // Only the device console is known; its work is done when this returns.
    ToolProcess Launch(std::string_view file, std::string_view parameters) override;
    void Wait(ToolProcess, std::uint32_t) override {} // every launch has ended already
    void RunInterpreter(std::string_view command) override;

  private:
    void RestartMatching(std::string_view pattern);
    void RestartDevice(const SysfsPciDevice& device);

    LinuxDeviceConsoleOptions options_;
    std::ostream& diagnostics_;
    ToolProcess lastProcess_ = 0;
};

} // namespace nimbrel::linux_platform
