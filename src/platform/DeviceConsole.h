#pragma once
// The external device tools: the device console (restart by hardware-ID pattern) and the
// command interpreter that runs the PCI rescan batch file.

#include <cstdint>
#include <string_view>

namespace nimbrel {

// A started tool process; 0 stands for none.
using ToolProcess = std::uint64_t;

class DeviceConsole {
  public:
    virtual ~DeviceConsole() = default;
    // Starts `file` with `parameters`. Returns the started process, or 0 when nothing started.
    virtual ToolProcess Launch(std::string_view file, std::string_view parameters) = 0;
    // Waits until the process has ended or timeoutMs has passed; returns at once for 0 or
    // for a process that has already ended.
    virtual void Wait(ToolProcess process, std::uint32_t timeoutMs) = 0;
    // Runs a command through the command interpreter and returns once it has finished.
    virtual void RunInterpreter(std::string_view command) = 0;
};

} // namespace nimbrel
