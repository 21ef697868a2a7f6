#include "ui/qt/QtWorkRunner.h"

#include <QEventLoop>
#include <QMetaObject>

#include <thread>

namespace nimbrel::qt {

void QtWorkRunner::Run(const std::function<void()>& work) {
    QEventLoop loop;
    loop_ = &loop;
    workDone_.store(false);
    std::thread worker([this, &work] {
        work();
        workDone_.store(true);
        Wake();
    });
    loop.exec();
    worker.join();
    loop_ = nullptr;
    queue_.RunQueued();
}

void QtWorkRunner::Post(PostedMessage message) {
    queue_.Push(std::move(message));
    Wake();
}

void QtWorkRunner::Wake() {
    QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
}

void QtWorkRunner::Drain() {
    // Read before running the messages: whatever the work posted before it ended is queued.
    const bool done = workDone_.load();
    queue_.RunQueued();
    if (done && loop_ != nullptr) {
        loop_->quit();
    }
}

} // namespace nimbrel::qt
