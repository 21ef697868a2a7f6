#pragma once
// Long work on a thread of its own while the window's thread keeps taking its messages. The
// work's messages wait in a locked queue; a window message with no data of ours wakes the
// window's thread to run them, and Run returns once the work has ended and all of them ran.

#include "update/WorkRunner.h"

#include <atomic>
#include <functional>

namespace nimbrel::win32 {

class Win32WorkRunner final : public WorkRunner {
  public:
    // `wake` posts the wake-up message to the window; `routeOne` waits for the thread's next
    // message and hands it on, false once the thread is asked to quit.
    Win32WorkRunner(std::function<void()> wake, std::function<bool()> routeOne)
        : wake_(std::move(wake)), routeOne_(std::move(routeOne)) {}

    void Run(const std::function<void()>& work) override;
    void Post(PostedMessage message) override;

    // Window thread, on the wake-up message: runs the waiting messages.
    void Drain();

  private:
    std::function<void()> wake_;
    std::function<bool()> routeOne_;
    MessageQueue queue_;
    std::atomic<bool> workDone_{false};
    std::atomic<bool> wakePending_{false};
};

} // namespace nimbrel::win32
