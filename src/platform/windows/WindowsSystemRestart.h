#pragma once
// Restart of the real machine: the shutdown privilege enabled in the process token, then a
// restart request with the message and the grace period. Tests never use it.

#include "platform/SystemRestart.h"

namespace nimbrel::windows_platform {

class WindowsSystemRestart final : public SystemRestart {
  public:
    bool RestartMachine(std::uint32_t graceSeconds, std::string_view message) override;
};

} // namespace nimbrel::windows_platform
