#pragma once
// Long work on a thread of its own while the window's event loop keeps running. The work's
// messages wait in a locked queue; a queued call with no data of ours wakes the window's
// thread to run them, and Run returns once the work has ended and all of them have run.

#include "update/WorkRunner.h"

#include <QObject>

#include <atomic>

class QEventLoop;

namespace nimbrel::qt {

class QtWorkRunner final : public QObject, public WorkRunner {
    Q_OBJECT
  public:
    // Made on the thread that owns the dialog; messages run there.
    QtWorkRunner() = default;

    void Run(const std::function<void()>& work) override;
    void Post(PostedMessage message) override;

    // Owner thread: runs the waiting messages; ends the run's loop once the work is done.
    Q_INVOKABLE void Drain();

  private:
    void Wake();

    MessageQueue queue_;
    std::atomic<bool> workDone_{false};
    std::atomic<bool> drainPending_{false};
    QEventLoop* loop_ = nullptr;
};

} // namespace nimbrel::qt
