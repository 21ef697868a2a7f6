#pragma once
// Long work (the scan with its readouts, a Start run) runs away from the thread that owns the
// dialog logic's state, so a window keeps painting. The work gets copies of what it needs and
// sends everything back as messages that run on the owner thread: only that thread ever
// changes the logic's state or touches the controls.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace nimbrel {

using PostedMessage = std::function<void()>;

class WorkRunner {
  public:
    virtual ~WorkRunner() = default;

    // Owner thread. Runs `work` and returns once it has ended and every message it posted has
    // run. Meanwhile the owner thread runs those messages as they come (and a window its other
    // events, minus the operator's input).
    virtual void Run(const std::function<void()>& work) = 0;

    // Any thread, while Run is under way: `message` runs on the owner thread, after the
    // messages the same thread posted before it.
    virtual void Post(PostedMessage message) = 0;
};

// Runs work; what it throws comes back instead of ending the thread (and the process).
std::exception_ptr RunCatching(const std::function<void()>& work);

// A thread for body, or nothing when the system has none to give: the caller then runs body
// itself.
std::optional<std::thread> TryStartThread(std::function<void()> body);

// Messages waiting for the owner thread.
class MessageQueue {
  public:
    void Push(PostedMessage message);
    // No more messages will come once those queued are taken.
    void Close();
    // Owner thread: runs messages as they arrive until the queue is closed and empty, then
    // opens it again for the next run.
    void RunUntilClosed();
    // Owner thread: runs the messages queued so far.
    void RunQueued();

  private:
    static void RunMessage(const PostedMessage& message) noexcept;

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<PostedMessage> messages_;
    bool closed_ = false;
};

// Runs the work on the owner thread itself, as the logic's own tests want. Messages from the
// owner thread run at once; those from threads the work starts run when the work returns.
class InlineWorkRunner final : public WorkRunner {
  public:
    void Run(const std::function<void()>& work) override;
    void Post(PostedMessage message) override;

  private:
    std::thread::id owner_ = std::this_thread::get_id();
    MessageQueue queue_;
};

// Runs the work on a thread of its own while the owner thread runs the posted messages.
class ThreadWorkRunner final : public WorkRunner {
  public:
    void Run(const std::function<void()>& work) override;
    void Post(PostedMessage message) override { queue_.Push(std::move(message)); }

  private:
    MessageQueue queue_;
};

} // namespace nimbrel
