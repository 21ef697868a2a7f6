// The window's run: quit requests and the usage end before the window is shown, "/S" hides it
// only until the operator takes over, and the scan notice always ends with its thread.
#include "app/AppContext.h"
#include "app/CNimbrelDlg.h"
#include "app/EmptyMachine.h"
#include "app/TestSurface.h"
#include "support/TempDir.h"
#include "ui/win32/CNimbrelDlgWindow.h"
#include "ui/win32/RunNimbrelWindow.h"
#include "ui/win32/ScanNotice.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "ui/win32/WinApi.h"

namespace nimbrel::test {
namespace {

struct RunContext {
    explicit RunContext(std::string arguments)
        : machine("no hardware"), app{machine,
                                      machine,
                                      machine,
                                      machine,
                                      machine,
                                      machine,
                                      dir.Path().string(),
                                      std::move(arguments),
                                      out,
                                      err} {}
    TempDir dir;
    EmptyMachine machine;
    std::ostringstream out;
    std::ostringstream err;
    AppContext app;
    ScriptedPrompter prompter;
};

struct EndsBeforeShown {
    const char* arguments;
    int status;
};

class Win32RunEnds : public ::testing::TestWithParam<EndsBeforeShown> {};

TEST_P(Win32RunEnds, BeforeTheWindowIsShown) {
    RunContext r(GetParam().arguments);
    bool shown = false;
    const std::optional<int> status =
        win32::RunNimbrelWindow(r.app, "NimbrelWin", &r.prompter,
                                [&](win32::CNimbrelDlgWindow&, CNimbrelDlg&) { shown = true; });
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, GetParam().status);
    EXPECT_FALSE(shown);
}

INSTANTIATE_TEST_SUITE_P(Switches, Win32RunEnds,
                         ::testing::Values(EndsBeforeShown{"/L", 18}, EndsBeforeShown{"/?", 1},
                                           EndsBeforeShown{"/O", 18},
                                           EndsBeforeShown{"/S /O", 18}));

TEST(Win32Run, SilentSwitchHidesTheWindowUntilTheOperatorTakesOver) {
    RunContext r("/S");
    bool hiddenAfterStartUp = false;
    bool visible = false;
    const std::optional<int> status = win32::RunNimbrelWindow(
        r.app, "NimbrelWin", &r.prompter, [&](win32::CNimbrelDlgWindow& window, CNimbrelDlg&) {
            hiddenAfterStartUp = window.HiddenRequested();
            visible = IsWindowVisible(window.Handle()) != FALSE;
            PostMessageW(window.Handle(), WM_CLOSE, 0, 0);
        });
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(hiddenAfterStartUp);
    EXPECT_TRUE(visible);
    EXPECT_EQ(*status, 0);
}

// Whether the close request comes before or after the box is up, End returns with the box
// gone and its thread ended.
TEST(Win32ScanNotice, EndsBeforeAndAfterTheBoxIsUp) {
    for (const bool waitForBox : {false, true}) {
        const std::wstring caption =
            waitForBox ? L"nimbreltool test (shown)" : L"nimbreltool test (early)";
        win32::ScanNotice notice;
        notice.Begin(L"Please wait.", caption);
        EXPECT_TRUE(notice.Running());
        if (waitForBox) {
            // Bounded: a box that never comes up fails the check below instead of hanging.
            for (int i = 0; i < 1000 && FindWindowW(nullptr, caption.c_str()) == nullptr; ++i) {
                Sleep(10);
            }
            ASSERT_NE(FindWindowW(nullptr, caption.c_str()), nullptr);
        }
        notice.End();
        EXPECT_FALSE(notice.Running()) << waitForBox;
        EXPECT_EQ(FindWindowW(nullptr, caption.c_str()), nullptr) << waitForBox;
    }
}

} // namespace
} // namespace nimbrel::test
