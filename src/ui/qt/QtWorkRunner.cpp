#include "ui/qt/QtWorkRunner.h"

#include <QEventLoop>
#include <QMetaObject>

#include <exception>
#include <optional>
#include <thread>

namespace nimbrel::qt {

void QtWorkRunner::Run(const std::function<void()>& work) {
    QEventLoop loop;
    loop_ = &loop;
    workDone_.store(false);
    std::exception_ptr failure;
    std::optional<std::thread> worker = TryStartThread([this, &work, &failure] {
        failure = RunCatching(work);
        workDone_.store(true);
        Wake();
    });
    if (worker) {
        loop.exec();
        worker->join();
    } else {
        failure = RunCatching(work); // no thread to be had: the window waits for the work
    }
    loop_ = nullptr;
    queue_.RunQueued();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void QtWorkRunner::Post(PostedMessage message) {
    queue_.Push(std::move(message));
    // One wake-up at most waits in the event queue, however many workers post.
    if (!drainPending_.exchange(true)) {
        Wake();
    }
}

void QtWorkRunner::Wake() {
    QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
}

void QtWorkRunner::Drain() {
    // Cleared before the queue is taken: a message pushed after this wakes again.
    drainPending_.store(false);
    // Read before running the messages: whatever the work posted before it ended is queued.
    const bool done = workDone_.load();
    queue_.RunQueued();
    if (done && loop_ != nullptr) {
        loop_->quit();
    }
}

} // namespace nimbrel::qt
