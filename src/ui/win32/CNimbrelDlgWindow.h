#pragma once
// The main dialog's window, made from dialog template 102. It shows the controls that
// CNimbrelDlg drives through the ControlSurface and forwards the operator's clicks to it.
// While a command runs (its long work on a worker thread, this thread taking its messages) the
// window repaints and shows progress, but the operator's input to it is dropped.

#include "ui/DeviceListSurface.h"
#include "ui/win32/ScanNotice.h"
#include "ui/win32/Win32ListView.h"
#include "ui/win32/Win32WorkRunner.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct HWND__;
struct HINSTANCE__;
struct HICON__;
struct tagMSG;

namespace nimbrel {
class CNimbrelDlg;
}

namespace nimbrel::win32 {

class CNimbrelDlgWindow final : public DeviceListSurface {
  public:
    explicit CNimbrelDlgWindow(HINSTANCE__* instance);
    ~CNimbrelDlgWindow() override;
    CNimbrelDlgWindow(const CNimbrelDlgWindow&) = delete;
    CNimbrelDlgWindow& operator=(const CNimbrelDlgWindow&) = delete;

    // Makes the window from the template, hidden. False when no window can be made (no
    // window station or display).
    bool Create();
    HWND__* Handle() const { return hwnd_; }
    HINSTANCE__* Instance() const { return instance_; }

    void AttachLogic(CNimbrelDlg* logic) { logic_ = logic; }
    WorkRunner& Runner() { return runner_; }
    // Runs the logic's start-up with the window still hidden.
    void Initialize();
    // Shows the window for the operator (then runs `onShown`) and takes its messages until the
    // dialog ends.
    void RunModalLoop(const std::function<void()>& onShown = {});

    bool Busy() const { return busy_; }
    bool Closed() const { return closedWith_ >= 0; }
    bool HiddenRequested() const { return hiddenRequested_; }
    Win32ListView& ListWindow() { return *listView_; }
    const ScanNotice& Notice() const { return scanNotice_; }

    // Runs a command of the logic: the operator's input is dropped until it returns. Nothing
    // runs while another command does.
    template <class F> void RunCommand(F&& command) {
        if (busy_ || logic_ == nullptr) {
            return;
        }
        BeginBusy();
        std::forward<F>(command)();
        EndBusy();
    }

    // A stop was asked for (a console event, the session ending). While a command runs, its
    // open boxes end as their Cancel or No would, now and until the command returns; then the
    // dialog ends as its close box would.
    void OnStop();
    // The message that StopWake posts for a stop.
    static unsigned StopMessage();

    // One message of this thread's queue: input to the window is dropped while a command runs,
    // Tab in the list walks its cells, dialog keys go to the dialog, the rest is dispatched.
    void Route(tagMSG& msg);

    // ControlSurface.
    bool IsChecked(int id) const override;
    void SetChecked(int id, bool checked) override;
    bool IsEnabled(int id) const override;
    void SetEnabled(int id, bool enabled) override;
    std::string GetText(int id) const override;
    void SetText(int id, std::string_view text) override;
    void SetWindowTitle(std::string_view title) override;
    void SetWindowVisible(bool visible) override;
    bool IsWindowVisible() const override;
    void AddSystemMenuItem(unsigned command, std::string_view text) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override;
    void SetProgressColor(ColorRef color) override;
    CListCtrlEx& DeviceList() override { return list_; }
    void Pump() override;
    void BeginScanNotice(std::string_view text, std::string_view caption) override;
    void EndScanNotice() override;
    void ShowAbout() override;
    void CloseDialog(int result) override;

    // The dialog procedure's body; false leaves the message to the default handling.
    bool OnMessage(HWND__* hwnd, unsigned message, std::uintptr_t wp, std::intptr_t lp,
                   std::intptr_t& result);

  private:
    void OnInitDialog();
    void OnCommandMessage(int id, int code);
    bool OnNotify(const void* header, std::intptr_t& result);
    void OnPaintIconic();
    // Waits for this thread's next message and routes it; false on a quit request.
    bool RouteOne();
    void WakeRunner();
    HWND__* Control(int id) const;
    bool IsOperatorInput(const tagMSG& msg) const;

    void BeginBusy();
    void EndBusy();
    void RestoreFocus();

    HINSTANCE__* instance_;
    HWND__* hwnd_ = nullptr;
    HICON__* bigIcon_ = nullptr;
    HICON__* smallIcon_ = nullptr;
    CNimbrelDlg* logic_ = nullptr;
    Win32WorkRunner runner_;
    CListCtrlEx list_;
    std::unique_ptr<Win32ListView> listView_;
    ScanNotice scanNotice_;
    int minTrackWidth_ = 0;
    int minTrackHeight_ = 0;
    bool busy_ = false;
    bool settingText_ = false;
    HWND__* savedFocus_ = nullptr;
    bool hiddenRequested_ = false;
    int closedWith_ = -1;
};

} // namespace nimbrel::win32
