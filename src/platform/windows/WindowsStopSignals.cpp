#include "platform/StopSignals.h"

#include <windows.h>

#include <atomic>

namespace nimbrel {
namespace {

// The system calls the handler on a thread of its own, with nothing but globals to reach.
std::atomic<StopRequest*> gRequest{nullptr};
std::atomic<bool> gStopAsked{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
    StopRequest* request = gRequest.load();
    if (request == nullptr) {
        return FALSE;
    }
    const bool second = gStopAsked.exchange(true);
    request->Request();
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // The second one goes to the system's handler, which ends the process at once.
        return second ? FALSE : TRUE;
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
    gRequest.store(nullptr);
}

} // namespace nimbrel
