#pragma once
// Answers the message boxes and dialogs that come up on this thread while it lives: each is
// recorded (caption, text of its controls) and closed with No when it has a No button, else
// with OK. A hook on the thread sees every box as it is activated, so nothing is polled.

#include "app/ControlIds.h"

#include <functional>
#include <string>
#include <vector>

#include "ui/win32/WinApi.h"

namespace nimbrel::test {

struct SeenBox {
    std::wstring caption;
    std::vector<std::wstring> texts; // child windows in order
    int answer = 0;
};

class BoxAnswerer {
  public:
    explicit BoxAnswerer(HWND mainWindow) : main_(mainWindow) {
        current_ = this;
        hook_ = SetWindowsHookExW(WH_CBT, &BoxAnswerer::Hook, nullptr, GetCurrentThreadId());
    }
    ~BoxAnswerer() {
        if (hook_ != nullptr) {
            UnhookWindowsHookEx(hook_);
        }
        current_ = nullptr;
    }
    BoxAnswerer(const BoxAnswerer&) = delete;
    BoxAnswerer& operator=(const BoxAnswerer&) = delete;

    void SetMainWindow(HWND main) { main_ = main; }
    bool Hooked() const { return hook_ != nullptr; }
    std::vector<SeenBox> seen;
    // Runs with each box before it is answered; returning false leaves the answer to it.
    std::function<bool(HWND)> beforeAnswer;

  private:
    static LRESULT CALLBACK Hook(int code, WPARAM wp, LPARAM lp) {
        if (code == HCBT_ACTIVATE && current_ != nullptr) {
            current_->Answer(reinterpret_cast<HWND>(wp));
        }
        return CallNextHookEx(nullptr, code, wp, lp);
    }

    void Answer(HWND box) {
        wchar_t className[32] = {};
        GetClassNameW(box, className, 32);
        // The main dialog is one too: it is the one holding the device list.
        if (box == main_ || std::wstring(className) != L"#32770" ||
            GetDlgItem(box, kIdDeviceList) != nullptr) {
            return;
        }
        if (answered_ == box) {
            return; // activated again before the answer arrived
        }
        answered_ = box;
        SeenBox record;
        record.caption = TextOf(box);
        for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            record.texts.push_back(TextOf(child));
        }
        record.answer = GetDlgItem(box, IDNO) != nullptr ? IDNO : IDOK;
        seen.push_back(record);
        if (beforeAnswer && !beforeAnswer(box)) {
            return;
        }
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(record.answer, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, record.answer)));
    }

    static std::wstring TextOf(HWND window) {
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(
            GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
        return text;
    }

    static inline BoxAnswerer* current_ = nullptr;
    HHOOK hook_ = nullptr;
    HWND main_;
    HWND answered_ = nullptr;
};

} // namespace nimbrel::test
