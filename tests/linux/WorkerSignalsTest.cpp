// Stop signals go to the thread that waits for the work, never to a worker in a transfer.
#include "update/WorkRunner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>

namespace nimbrel {
namespace {

bool StopSignalsBlocked() {
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1 &&
           sigismember(&mask, SIGHUP) == 1;
}

// The test thread takes the stop signals for the test's length, whatever the run inherited.
class StopSignalsUnblocked {
  public:
    StopSignalsUnblocked() {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGHUP);
        pthread_sigmask(SIG_UNBLOCK, &stop, &saved_);
    }
    ~StopSignalsUnblocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    StopSignalsUnblocked(const StopSignalsUnblocked&) = delete;
    StopSignalsUnblocked& operator=(const StopSignalsUnblocked&) = delete;

  private:
    sigset_t saved_;
};

TEST(WorkerSignals, AWorkerAndTheThreadsItStartsLeaveStopSignalsToTheWaitingThread) {
    const StopSignalsUnblocked unblocked;
    ASSERT_FALSE(StopSignalsBlocked());
    bool inWorker = false;
    bool inWorkersWorker = false;
    std::optional<std::thread> worker = TryStartThread([&] {
        inWorker = StopSignalsBlocked();
        std::optional<std::thread> inner =
            TryStartThread([&] { inWorkersWorker = StopSignalsBlocked(); });
        ASSERT_TRUE(inner);
        inner->join();
    });
    ASSERT_TRUE(worker);
    worker->join();
    EXPECT_TRUE(inWorker);
    EXPECT_TRUE(inWorkersWorker);
    EXPECT_FALSE(StopSignalsBlocked()) << "the starting thread keeps taking them";
}

} // namespace
} // namespace nimbrel
