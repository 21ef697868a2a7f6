#include "platform/StopSignals.h"

#include "platform/ProcessEnd.h"

#include <windows.h>

#include <atomic>

namespace nimbrel {
namespace {

// The system calls the handler on a thread of its own, with nothing but globals to reach.
std::atomic<StopRequest*> gRequest{nullptr};
std::atomic<bool> gStopAsked{false};
// Set once a stop is asked for, so a window waiting for its operator wakes up.
std::atomic<HANDLE> gWakeEvent{nullptr};

BOOL WINAPI OnConsoleControl(DWORD event) {
    StopRequest* request = gRequest.load();
    if (request == nullptr) {
        return FALSE;
    }
    const bool second = gStopAsked.exchange(true);
    request->Request();
    if (HANDLE wake = gWakeEvent.load(); wake != nullptr) {
        ::SetEvent(wake);
    }
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // The second one ends the process at once, with a status a batch file can test.
        if (second) {
            EndProcessAtOnce(kExitSecondStop);
        }
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this returns: keep it waiting, so the
        // controllers in progress finish and the program ends by itself (or the system's own
        // time limit ends it).
        ::Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

StopSignals::StopSignals(StopRequest& request) {
    HANDLE wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    request.SetWakeEvent(wake);
    gWakeEvent.store(wake);
    gStopAsked.store(false);
    gRequest.store(&request);
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StopSignals::Seal() noexcept {
    const bool asked = gStopAsked.exchange(true);
    const StopRequest* request = gRequest.load();
    return asked || (request != nullptr && request->Requested());
}

StopSignals::~StopSignals() {
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    StopRequest* request = gRequest.exchange(nullptr);
    if (HANDLE wake = gWakeEvent.exchange(nullptr); wake != nullptr) {
        if (request != nullptr && request->WakeEvent() == wake) {
            request->SetWakeEvent(nullptr);
        }
        ::CloseHandle(wake);
    }
}

} // namespace nimbrel
