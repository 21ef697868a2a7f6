#include "ui/win32/StopWake.h"

#include "ui/win32/WinApi.h"

namespace nimbrel::win32 {

StopWake::StopWake(void* event, HWND target, unsigned message)
    : target_(target), message_(message) {
    if (event == nullptr || target == nullptr) {
        return;
    }
    HANDLE wait = nullptr;
    if (::RegisterWaitForSingleObject(&wait, static_cast<HANDLE>(event), &StopWake::OnSet, this,
                                      INFINITE, WT_EXECUTEONLYONCE)) {
        wait_ = wait;
    }
}

StopWake::~StopWake() {
    if (wait_ != nullptr) {
        // Waits for a callback under way, so it never outlives the object.
        ::UnregisterWaitEx(static_cast<HANDLE>(wait_), INVALID_HANDLE_VALUE);
    }
}

void __stdcall StopWake::OnSet(void* self, unsigned char timedOut) {
    if (timedOut == 0) {
        const auto* wake = static_cast<const StopWake*>(self);
        ::PostMessageW(wake->target_, wake->message_, 0, 0);
    }
}

} // namespace nimbrel::win32
