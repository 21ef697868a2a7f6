#include "platform/StopSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace nimbrel {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A signal handler reaches nothing but globals: the request of the one live StopSignals and
// the write end of its wake pipe.
std::atomic<StopRequest*> gRequest{nullptr};
std::atomic<int> gWakeWrite{-1};
// Signals ignored when the program started (nohup, a shell's background job) stay ignored.
std::atomic<unsigned> gIgnoredMask{0};
// Set by the first stop signal; any later one ends the process at once, whichever thread takes
// it and however soon after the first it comes.
std::atomic<bool> gStopSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

bool Ignored(std::size_t index) {
    return (gIgnoredMask.load() & (1u << index)) != 0;
}

void SetDisposition(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    // While one stop signal is handled the others wait, and then end the process.
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        if (!Ignored(i)) {
            ::sigaction(kStopSignals[i], &action, nullptr);
        }
    }
}

// Only async-signal-safe calls: lock-free atomics, write, sigaction and raise.
void OnStopSignal(int signal) {
    const int savedErrno = errno;
    if (gStopSignalled.exchange(true)) {
        // The default action, raised again: the signal is blocked in this handler, so it ends
        // the process as soon as the handler returns.
        SetDisposition(SIG_DFL);
        ::raise(signal);
        errno = savedErrno;
        return;
    }
    if (StopRequest* request = gRequest.load()) {
        request->Request();
    }
    if (const int wake = gWakeWrite.load(); wake >= 0) {
        const char byte = 's';
        [[maybe_unused]] const ssize_t ignored = ::write(wake, &byte, 1);
    }
    // The handler stays: putting the default action back here would let a second signal that
    // is already waiting be lost where signals are handed on late (under ThreadSanitizer).
    errno = savedErrno;
}

} // namespace

StopSignals::StopSignals(StopRequest& request) {
    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) == 0) {
        request.SetWakeDescriptor(pipeEnds[0]);
        gWakeWrite.store(pipeEnds[1]);
    }
    unsigned ignored = 0;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        struct sigaction old {};
        if (::sigaction(kStopSignals[i], nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            ignored |= 1u << i;
        }
    }
    gIgnoredMask.store(ignored);
    gStopSignalled.store(false);
    gRequest.store(&request);
    SetDisposition(OnStopSignal);
}

bool StopSignals::Seal() noexcept {
    const bool signalled = gStopSignalled.exchange(true);
    const StopRequest* request = gRequest.load();
    return signalled || (request != nullptr && request->Requested());
}

StopSignals::~StopSignals() {
    SetDisposition(SIG_DFL);
    StopRequest* request = gRequest.exchange(nullptr);
    const int wakeWrite = gWakeWrite.exchange(-1);
    if (wakeWrite >= 0) {
        ::close(wakeWrite);
    }
    if (request != nullptr && request->WakeDescriptor() >= 0) {
        ::close(request->WakeDescriptor());
        request->SetWakeDescriptor(-1);
    }
}

} // namespace nimbrel
