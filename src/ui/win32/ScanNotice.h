#pragma once
// The notice shown while start-up scans the bus: a message box without an owner window, on a
// thread of its own so that it paints while the window's thread is busy.

#include <atomic>
#include <string>
#include <thread>

namespace nimbrel::win32 {

class ScanNotice {
  public:
    ScanNotice() = default;
    ScanNotice(const ScanNotice&) = delete;
    ScanNotice& operator=(const ScanNotice&) = delete;
    ~ScanNotice() { End(); }

    void Begin(std::wstring text, std::wstring caption);
    // Closes the box and joins its thread. The close request is repeated until the thread has
    // ended, since it may come before the box exists; the thread is never terminated.
    void End();
    bool Running() const { return thread_.joinable(); }

  private:
    std::thread thread_;
    std::wstring caption_;
    std::atomic<unsigned long> threadId_{0};
    std::atomic<bool> ended_{false};
    void* endedEvent_ = nullptr; // set by the thread as it ends
};

} // namespace nimbrel::win32
