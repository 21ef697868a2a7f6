#include "ui/win32/Win32WorkRunner.h"

#include <exception>
#include <optional>
#include <thread>

namespace nimbrel::win32 {

void Win32WorkRunner::Run(const std::function<void()>& work) {
    workDone_.store(false);
    std::exception_ptr failure;
    std::optional<std::thread> worker = TryStartThread([this, &work, &failure] {
        failure = RunCatching(work);
        workDone_.store(true);
        wake_();
    });
    if (!worker) {
        failure = RunCatching(work); // no thread to be had: the window waits for the work
        workDone_.store(true);
    }
    // The last wake-up comes after the flag is set, so this never waits past the work's end.
    while (!workDone_.load()) {
        if (!routeOne_()) {
            break; // asked to quit: the work still ends before this returns
        }
    }
    if (worker) {
        worker->join();
    }
    queue_.RunQueued();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Win32WorkRunner::Post(PostedMessage message) {
    queue_.Push(std::move(message));
    // One wake-up at most waits in the window's message queue, however many workers post:
    // that queue has a limit, and a flood of them would keep the operator's input waiting.
    if (!wakePending_.exchange(true)) {
        wake_();
    }
}

void Win32WorkRunner::Drain() {
    // Cleared before the queue is taken: a message pushed after this wakes again.
    wakePending_.store(false);
    queue_.RunQueued();
}

} // namespace nimbrel::win32
