#include "ui/win32/Win32WorkRunner.h"

#include <thread>

namespace nimbrel::win32 {

void Win32WorkRunner::Run(const std::function<void()>& work) {
    workDone_.store(false);
    std::thread worker([this, &work] {
        work();
        workDone_.store(true);
        wake_();
    });
    // The last wake-up comes after the flag is set, so this never waits past the work's end.
    while (!workDone_.load()) {
        if (!routeOne_()) {
            break; // asked to quit: the work still ends before this returns
        }
    }
    worker.join();
    queue_.RunQueued();
}

void Win32WorkRunner::Post(PostedMessage message) {
    queue_.Push(std::move(message));
    wake_();
}

} // namespace nimbrel::win32
