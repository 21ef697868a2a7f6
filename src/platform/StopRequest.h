#pragma once
// A request to stop the program between controllers: made from outside (a signal, a console
// control event, the desktop session ending), read by a run before each controller it starts.

#include <atomic>

namespace nimbrel {

class StopRequest {
  public:
    // Safe inside a signal handler: one lock-free store.
    void Request() noexcept { requested_.store(true, std::memory_order_release); }
    bool Requested() const noexcept { return requested_.load(std::memory_order_acquire); }
    // True for the first caller only: whoever says that the program stops says it once.
    bool FirstToSay() noexcept { return !said_.exchange(true); }

    // A descriptor that turns readable once a stop is requested from a signal, so a window's
    // event loop can wake for it; -1 where there is none.
    int WakeDescriptor() const noexcept { return wakeDescriptor_; }
    void SetWakeDescriptor(int descriptor) noexcept { wakeDescriptor_ = descriptor; }
    // The same for a window on Windows: an event (a HANDLE) set once a stop is requested from
    // the system's stop handler; null where there is none.
    void* WakeEvent() const noexcept { return wakeEvent_; }
    void SetWakeEvent(void* event) noexcept { wakeEvent_ = event; }

  private:
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::atomic<bool> requested_{false};
    std::atomic<bool> said_{false};
    int wakeDescriptor_ = -1;
    void* wakeEvent_ = nullptr;
};

} // namespace nimbrel
