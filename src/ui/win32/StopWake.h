#pragma once
// Posts a message to a window once an event is set: the system's stop handler sets the event
// on a thread of its own, and the window takes the stop on its thread, even while one of its
// message boxes runs a modal loop.

struct HWND__;

namespace nimbrel::win32 {

class StopWake {
  public:
    // Nothing is watched when `event` is null.
    StopWake(void* event, HWND__* target, unsigned message);
    ~StopWake();
    StopWake(const StopWake&) = delete;
    StopWake& operator=(const StopWake&) = delete;

    bool Watching() const { return wait_ != nullptr; }

  private:
    static void __stdcall OnSet(void* self, unsigned char timedOut);

    HWND__* target_;
    unsigned message_;
    void* wait_ = nullptr;
};

} // namespace nimbrel::win32
