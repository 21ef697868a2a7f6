/*
 * The count runs from the steady clock's own starting point, so a single reading means nothing;
 * only the difference between two readings does.
 */
#include "platform/linux/SteadyClock.h"

#include <chrono>
#include <thread>

namespace nimbrel::linux_platform {

std::uint64_t SteadyClock::NowMs() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void SteadyClock::PauseMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace nimbrel::linux_platform
