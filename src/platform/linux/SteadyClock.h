#pragma once
// The real millisecond clock: a monotonic count, and pauses that really wait.

#include "platform/MillisecondClock.h"

namespace nimbrel::linux_platform {

class SteadyClock final : public MillisecondClock {
  public:
    std::uint64_t NowMs() override;
    void PauseMs(std::uint32_t ms) override;
};

} // namespace nimbrel::linux_platform
