#pragma once
// Restart of the real machine. Only root may ask; the request announces the message to the
// logged-in users, waits the grace period in a detached process and then restarts.

#include "platform/SystemRestart.h"

namespace nimbrel::linux_platform {

class LinuxSystemRestart final : public SystemRestart {
  public:
    bool RestartMachine(std::uint32_t graceSeconds, std::string_view message) override;
};

} // namespace nimbrel::linux_platform
