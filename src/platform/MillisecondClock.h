#pragma once
#include <cstdint>

namespace nimbrel {

// The millisecond clock every hardware wait polls. Logic never sleeps on its own: a pause
// goes through here, so the bench's virtual clock can simply advance.
class MillisecondClock {
  public:
    virtual ~MillisecondClock() = default;
    virtual std::uint64_t NowMs() = 0;
    virtual void PauseMs(std::uint32_t ms) = 0;
};

} // namespace nimbrel
