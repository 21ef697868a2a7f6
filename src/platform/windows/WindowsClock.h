#pragma once
// The real millisecond clock on Windows: the system tick count, and pauses that really wait.

#include "platform/MillisecondClock.h"

namespace nimbrel::windows_platform {

class WindowsClock final : public MillisecondClock {
  public:
    std::uint64_t NowMs() override;
    void PauseMs(std::uint32_t ms) override;
};

} // namespace nimbrel::windows_platform
