/*
 * Counts milliseconds since system start in 64 bits, and pauses by blocking the calling thread.
 */
#include "platform/windows/WindowsClock.h"

#include <windows.h>

namespace nimbrel::windows_platform {

std::uint64_t WindowsClock::NowMs() {
    return ::GetTickCount64();
}

void WindowsClock::PauseMs(std::uint32_t ms) {
    ::Sleep(ms);
}

} // namespace nimbrel::windows_platform
