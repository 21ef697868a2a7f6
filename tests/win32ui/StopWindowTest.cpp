// A stop while the window's end-of-run box waits for an answer: a Ctrl+C on the console or the
// session ending closes the box as its No or OK would, no restart is offered after it, the
// report written after the boxes says "stopped", and the program ends with 2. With no command
// running, a stop ends the window the same way.
#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "app/DialogHarness.h"
#include "app/Report.h"
#include "app/Settings.h"
#include "platform/StopRequest.h"
#include "platform/StopSignals.h"
#include "run/RunHarness.h"
#include "ui/win32/CNimbrelDlgWindow.h"
#include "ui/win32/RunNimbrelWindow.h"
#include "win32ui/MainDialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "BoxAnswerer.h"

namespace nimbrel::test {
namespace {

using win32::CNimbrelDlgWindow;

constexpr UINT_PTR kGuardTimer = 0x5707;
// Set when a box the stop should have closed was still open long after it.
std::atomic<bool> gLeftOpen{false};

// Only so that a box the stop leaves open fails the test instead of hanging it.
void CALLBACK CloseLeftOpenBox(HWND box, UINT, UINT_PTR id, DWORD) {
    KillTimer(box, id);
    gLeftOpen.store(true);
    const int answer = GetDlgItem(box, IDNO) != nullptr ? IDNO : IDOK;
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
}

// Only so that a window the stop leaves waiting fails the test instead of hanging it.
void CALLBACK CloseLeftOpenWindow(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    gLeftOpen.store(true);
    PostMessageW(window, WM_CLOSE, 0, 0);
}

enum class StopWay { ConsoleCtrlC, SessionEnd };

// The console event as the system delivers it: to the handler StopSignals installed, on a
// thread of its own. Under a test runner the process has no console that takes the event (Wine
// gives it one it cannot signal), so it gets a console of its own.
bool SendCtrlC() {
    if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        return true;
    }
    FreeConsole();
    return AllocConsole() && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
}

std::wstring AllText(const SeenBox& box) {
    std::wstring all = box.caption;
    for (const std::wstring& t : box.texts) {
        all += L" | " + t;
    }
    return all;
}

bool Shows(const SeenBox& box, std::wstring_view text) {
    return AllText(box).find(text) != std::wstring::npos;
}

struct StopCase {
    const char* arguments;
    const wchar_t* stopAt; // the box open when the stop comes
    StopWay way;
};

class Win32Stop : public ::testing::TestWithParam<StopCase> {
  protected:
    void SetUp() override {
        h = std::make_unique<DialogHarness>(BenchJson(Controller("01:00.0")), GetParam().arguments);
        LoadFlash(*h->Bench(), 0, Image(1, 11));
        h->dir.Write("new.bin", AsText(Image(2, 13)));
        UpdateOptions options;
        options.firmwarePath = (h->dir.Path() / "new.bin").string();
        options.deviceSelected.fill(1);
        options.updateFirmware = 1;
        ASSERT_TRUE(SaveSettings(SettingsPathFor(h->dir.Path().string()), options));
        report.emplace((h->dir.Path() / "r.json").string(), "");
        h->App().report = &*report;
        h->App().stop = &stop;
        gLeftOpen.store(false);
    }

    std::unique_ptr<DialogHarness> h;
    std::optional<RunReport> report;
    StopRequest stop;
};

TEST_P(Win32Stop, ClosesTheOpenBoxAndEndsAsStopped) {
    const StopCase& c = GetParam();
    StopSignals signals(stop);
    ASSERT_NE(stop.WakeEvent(), nullptr);
    BoxAnswerer boxes(nullptr);
    ASSERT_TRUE(boxes.Hooked());
    bool stopSent = false;
    LRESULT sessionAnswer = -1;
    boxes.beforeAnswer = [&](HWND box) {
        if (stopSent || !Shows(boxes.seen.back(), c.stopAt)) {
            return true;
        }
        stopSent = true;
        SetTimer(box, kGuardTimer, 20000, CloseLeftOpenBox);
        if (c.way == StopWay::ConsoleCtrlC) {
            EXPECT_TRUE(SendCtrlC()) << GetLastError();
        } else {
            // What the system sends every top-level window, hidden ones too, when the session
            // ends.
            const HWND target = MainDialogOfThisThread();
            EXPECT_NE(target, nullptr);
            sessionAnswer = SendMessageW(target, WM_QUERYENDSESSION, 0, 0);
        }
        return false; // nobody answers: the stop must
    };
    const std::optional<int> status = win32::RunNimbrelWindow(
        h->App(), "NimbrelWin", nullptr, [&](CNimbrelDlgWindow& window, CNimbrelDlg& dialog) {
            boxes.SetMainWindow(window.Handle());
            SendMessageW(GetDlgItem(window.Handle(), kIdStart), BM_CLICK, 0, 0);
            // The run and its end boxes are over: the stop ended the dialog.
            EXPECT_TRUE(dialog.IsEnded());
            if (!dialog.IsEnded()) {
                PostMessageW(window.Handle(), WM_CLOSE, 0, 0);
            }
        });
    ASSERT_TRUE(status.has_value()) << "no window could be made";
    ASSERT_TRUE(stopSent) << "no box showed " << std::string(c.stopAt, c.stopAt + wcslen(c.stopAt));
    EXPECT_FALSE(gLeftOpen.load()) << "the stop left the box open";
    EXPECT_EQ(*status, kExitStopped);
    if (c.way == StopWay::SessionEnd) {
        EXPECT_EQ(sessionAnswer, FALSE) << "the session is asked to wait for the run";
    }
    // Nothing after the box the stop closed: no result box, no restart question.
    ASSERT_FALSE(boxes.seen.empty());
    EXPECT_TRUE(Shows(boxes.seen.back(), c.stopAt));
    for (const SeenBox& box : boxes.seen) {
        EXPECT_TRUE(!Shows(box, L"Please reboot") || Shows(box, c.stopAt))
            << "restart offered after a stop";
    }
    EXPECT_TRUE(FlashStartsWith(*h->Bench(), 0, Image(2, 13))) << "the run itself finished";
    EXPECT_NE(h->err.str().find("nimbrelwin: stopped"), std::string::npos) << h->err.str();
    ASSERT_TRUE(h->dir.Exists("r.json"));
    const std::string written = h->dir.Read("r.json");
    EXPECT_NE(written.find("\"stopped\": true"), std::string::npos) << written;
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, Win32Stop,
    ::testing::Values(StopCase{"", L"Please reboot", StopWay::ConsoleCtrlC},
                      StopCase{"", L"Please reboot", StopWay::SessionEnd},
                      StopCase{"/A", L"OrvikFWUpgrage Success !", StopWay::ConsoleCtrlC},
                      StopCase{"/A", L"OrvikFWUpgrage Success !", StopWay::SessionEnd}));

// With no command running the stop ends the window as its close box would: nothing saved, the
// program ends as stopped.
TEST(Win32StopIdle, ACtrlCOrTheSessionEndingEndsTheWaitingWindow) {
    for (const StopWay way : {StopWay::ConsoleCtrlC, StopWay::SessionEnd}) {
        DialogHarness h(BenchJson(Controller("01:00.0")), "");
        StopRequest stop;
        StopSignals signals(stop);
        h.App().stop = &stop;
        gLeftOpen.store(false);
        bool sent = false;
        bool endedAtOnce = false;
        const std::optional<int> status = win32::RunNimbrelWindow(
            h.App(), "NimbrelWin", nullptr, [&](CNimbrelDlgWindow& window, CNimbrelDlg& dialog) {
                SetTimer(window.Handle(), kGuardTimer, 20000, CloseLeftOpenWindow);
                if (way == StopWay::ConsoleCtrlC) {
                    sent = SendCtrlC();
                    return; // the window wakes for it by itself
                }
                sent = SendMessageW(window.Handle(), WM_QUERYENDSESSION, 0, 0) != FALSE;
                SendMessageW(window.Handle(), WM_ENDSESSION, TRUE, 0);
                // The process may be ended as soon as WM_ENDSESSION returns.
                endedAtOnce = dialog.IsEnded();
            });
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(sent) << static_cast<int>(way);
        if (way == StopWay::SessionEnd) {
            EXPECT_TRUE(endedAtOnce);
        }
        EXPECT_FALSE(gLeftOpen.load()) << "the stop left the window waiting";
        EXPECT_EQ(*status, kExitStopped) << static_cast<int>(way);
        EXPECT_NE(h.err.str().find("nimbrelwin: stopped"), std::string::npos) << h.err.str();
        EXPECT_FALSE(h.dir.Exists("orvikupd.ini")) << "nothing saved";
    }
}

} // namespace
} // namespace nimbrel::test
