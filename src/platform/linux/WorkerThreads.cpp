#include "platform/WorkerThreads.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nimbrel {

namespace {

// On Linux the nice value belongs to the thread, so this leaves the other threads alone.
constexpr int kWorkerNiceStep = 5;

} // namespace

void LowerCurrentThreadPriority() {
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (errno != 0) {
        return;
    }
    (void)::setpriority(PRIO_PROCESS, thread, now + kWorkerNiceStep);
}

void LeaveStopSignalsToOtherThreads() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    (void)::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

} // namespace nimbrel
