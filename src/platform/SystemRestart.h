#pragma once
// Restarting the whole machine.

#include <cstdint>
#include <string_view>

namespace nimbrel {

class SystemRestart {
  public:
    virtual ~SystemRestart() = default;
    // Asks for a restart of the machine in graceSeconds, announcing `message` to its users.
    // False when the request was refused; the caller may ignore the result.
    virtual bool RestartMachine(std::uint32_t graceSeconds, std::string_view message) = 0;
};

} // namespace nimbrel
