#include "ui/win32/ScanNotice.h"

#include <utility>

#include "ui/win32/WinApi.h"

namespace nimbrel::win32 {
namespace {

struct CloseRequest {
    const std::wstring* caption;
};

BOOL CALLBACK CloseIfNotice(HWND window, LPARAM param) {
    const auto* request = reinterpret_cast<const CloseRequest*>(param);
    wchar_t title[64] = {};
    GetWindowTextW(window, title, static_cast<int>(std::size(title)));
    if (*request->caption == title) {
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

} // namespace

void ScanNotice::Begin(std::wstring text, std::wstring caption) {
    End();
    caption_ = caption;
    ended_.store(false);
    threadId_.store(0);
    endedEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, text = std::move(text), caption = std::move(caption)] {
        threadId_.store(GetCurrentThreadId());
        MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK);
        ended_.store(true);
        if (endedEvent_ != nullptr) {
            SetEvent(endedEvent_);
        }
    });
}

void ScanNotice::End() {
    if (!thread_.joinable()) {
        return;
    }
    // The thread's own windows only: another program's box of the same title stays.
    while (!ended_.load()) {
        if (const unsigned long id = threadId_.load(); id != 0) {
            CloseRequest request{&caption_};
            EnumThreadWindows(id, CloseIfNotice, reinterpret_cast<LPARAM>(&request));
        }
        // A request sent before the box came up is lost: ask again if the thread goes on.
        if (endedEvent_ != nullptr) {
            WaitForSingleObject(endedEvent_, 10);
        } else {
            SwitchToThread();
        }
    }
    thread_.join();
    if (endedEvent_ != nullptr) {
        CloseHandle(endedEvent_);
        endedEvent_ = nullptr;
    }
}

} // namespace nimbrel::win32
