#include "update/WorkRunner.h"

#include "platform/WorkerThreads.h"

#include <utility>

namespace nimbrel {

std::exception_ptr RunCatching(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::optional<std::thread> TryStartThread(std::function<void()> body) {
    try {
        return std::thread([body = std::move(body)] {
            LeaveStopSignalsToOtherThreads();
            body();
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void MessageQueue::RunMessage(const PostedMessage& message) noexcept {
    // A message that fails (out of memory, say) is lost; the work it came from still ends and
    // is joined, and the messages after it still run.
    try {
        message();
    } catch (...) {
    }
}

void MessageQueue::Push(PostedMessage message) {
    {
        const std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }
    arrived_.notify_one();
}

void MessageQueue::Close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    arrived_.notify_one();
}

void MessageQueue::RunUntilClosed() {
    std::unique_lock lock(mutex_);
    for (;;) {
        arrived_.wait(lock, [this] { return closed_ || !messages_.empty(); });
        if (messages_.empty()) {
            closed_ = false;
            return;
        }
        PostedMessage message = std::move(messages_.front());
        messages_.pop_front();
        // Run unlocked: a message may post more.
        lock.unlock();
        RunMessage(message);
        lock.lock();
    }
}

void MessageQueue::RunQueued() {
    for (;;) {
        PostedMessage message;
        {
            const std::lock_guard lock(mutex_);
            if (messages_.empty()) {
                return;
            }
            message = std::move(messages_.front());
            messages_.pop_front();
        }
        RunMessage(message);
    }
}

void InlineWorkRunner::Run(const std::function<void()>& work) {
    work();
    queue_.RunQueued();
}

void InlineWorkRunner::Post(PostedMessage message) {
    if (std::this_thread::get_id() == owner_) {
        queue_.RunQueued(); // keep the order of what other threads posted before
        message();
        return;
    }
    queue_.Push(std::move(message));
}

void ThreadWorkRunner::Run(const std::function<void()>& work) {
    std::exception_ptr failure;
    const auto body = [this, &work, &failure] {
        failure = RunCatching(work);
        queue_.Close();
    };
    std::optional<std::thread> worker = TryStartThread(body);
    if (!worker) {
        body();
    }
    queue_.RunUntilClosed();
    if (worker) {
        worker->join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace nimbrel
