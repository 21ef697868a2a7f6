#pragma once
// The device tools on Windows: devconAMD64.exe and rescanPCI.bat, both taken by full path from
// the program's own folder (never from the current directory or PATH), the batch file run by
// the command interpreter of the system folder. A tool that is missing or will not start is a
// failed launch; it is said on `diagnostics` and the caller goes on.

#include "platform/DeviceConsole.h"

#include <iosfwd>
#include <map>
#include <string>
#include <string_view>

namespace nimbrel::windows_platform {

inline constexpr std::string_view kDeviceConsoleName = "devconAMD64.exe";
inline constexpr std::string_view kRescanBatchName = "rescanPCI.bat";

class WindowsDeviceConsole final : public DeviceConsole {
  public:
    // toolFolder: where the tools are looked for (UTF-16); the program's folder by default.
    explicit WindowsDeviceConsole(std::ostream& diagnostics, std::wstring toolFolder = {});
    ~WindowsDeviceConsole() override;
    WindowsDeviceConsole(const WindowsDeviceConsole&) = delete;
    WindowsDeviceConsole& operator=(const WindowsDeviceConsole&) = delete;

    // Only the device console is started, whatever directory `file` names; the parameters
    // follow its quoted full path on the command line.
    ToolProcess Launch(std::string_view file, std::string_view parameters) override;
    void Wait(ToolProcess process, std::uint32_t timeoutMs) override;
    // Only "rescanPCI.bat" is run; waits until the interpreter has finished.
    void RunInterpreter(std::string_view command) override;

  private:
    // Closes the handles of processes that have ended; running ones stay waitable.
    void ForgetEnded();

    std::ostream& diagnostics_;
    std::wstring toolFolder_;
    std::map<ToolProcess, void*> processes_; // by the number handed out: the process HANDLE
    ToolProcess lastProcess_ = 0;
};

} // namespace nimbrel::windows_platform
