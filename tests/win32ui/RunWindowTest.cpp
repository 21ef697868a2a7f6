// The window's run: quit requests and the usage end before the window is shown, "/S" hides it
// only until the operator takes over, and the scan notice always ends with its thread.
#include "app/AppContext.h"
#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "app/EmptyMachine.h"
#include "app/TestSurface.h"
#include "platform/windows/WindowsVeskIo.h"
#include "support/TempDir.h"
#include "ui/win32/CNimbrelDlgWindow.h"
#include "ui/win32/RunNimbrelWindow.h"
#include "ui/win32/ScanNotice.h"
#include "win32ui/MainDialog.h"
#include "windows/WinTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

// True while the dialog's start-up has not begun: its first step adds About to the system
// menu.
bool BeforeStartUp() {
    HWND dialog = MainDialogOfThisThread();
    HMENU menu = dialog != nullptr ? GetSystemMenu(dialog, FALSE) : nullptr;
    const int count = menu != nullptr ? GetMenuItemCount(menu) : 0;
    return menu != nullptr &&
           (count <= 0 || GetMenuItemID(menu, count - 1) != static_cast<UINT>(kIdmAboutBox));
}

// Without a usable access library the operator is told why in a box before anything else
// (the list stays empty), also before an automatic run and with the window hidden; "/O" and
// "/P" show no box.
struct LoadProblemCase {
    const wchar_t* library; // relative to the build folder, or a name looked up as usual
    const char* arguments;
    const char* said;      // in the box, or nullptr: no box
    std::size_t boxes = 1; // in all, the reason's first
};

class Win32LoadProblem : public ::testing::TestWithParam<LoadProblemCase> {};

TEST_P(Win32LoadProblem, IsShownToTheOperatorOnly) {
    const LoadProblemCase& c = GetParam();
    std::wstring library = c.library;
    if (library.find(L'/') != std::wstring::npos) {
        library = test::BuildPath(std::string(library.begin(), library.end())).wstring();
    }
    windows_platform::WindowsVeskIo io(library);
    RunContext r(c.arguments);
    AppContext app = r.app;
    AppContext withLibrary{io,           app.clock,   app.systemRestart,    app.devices,
                           app.registry, app.console, app.currentDirectory, app.argumentText,
                           app.out,      app.err};
    std::vector<bool> beforeStartUp;
    r.prompter.onShow = [&](const PromptRecord&) { beforeStartUp.push_back(BeforeStartUp()); };
    const std::optional<int> status =
        win32::RunNimbrelWindow(withLibrary, "NimbrelWin", &r.prompter,
                                [&](win32::CNimbrelDlgWindow& window, CNimbrelDlg&) {
                                    PostMessageW(window.Handle(), WM_CLOSE, 0, 0);
                                });
    ASSERT_TRUE(status.has_value());
    if (c.said == nullptr) {
        for (const PromptRecord& box : r.prompter.messages) {
            EXPECT_EQ(box.text.find("No hardware access"), std::string::npos) << box.text;
        }
        return;
    }
    ASSERT_EQ(r.prompter.messages.size(), c.boxes);
    EXPECT_TRUE(beforeStartUp.front()) << "the reason comes first";
    const PromptRecord& box = r.prompter.messages.front();
    EXPECT_NE(box.text.find(c.said), std::string::npos) << box.text;
    EXPECT_EQ(box.text.rfind("No hardware access: ", 0), 0u) << box.text;
    EXPECT_EQ(box.buttons, PromptButtons::Ok);
    EXPECT_EQ(box.icon, PromptIcon::Error);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, Win32LoadProblem,
    ::testing::Values(
        LoadProblemCase{L"nimbrel-no-such-library.dll", "",
                        "nimbrel-no-such-library.dll was not found beside the program or in "
                        "System32"},
        LoadProblemCase{L"kernel32.dll", "", "kernel32.dll has no operation LoadVeskIODriver"},
        LoadProblemCase{L"dll32/veskiodll.dll", "",
                        "is a 32-bit library (error 193): use the x86 program (NimbrelWin-x86)"},
        LoadProblemCase{L"kernel32.dll", "/S", "kernel32.dll has no operation LoadVeskIODriver"},
        // The run's own box follows: "OrvikFWUpgrage Fail !".
        LoadProblemCase{L"nimbrel-no-such-library.dll", "/A", "was not found beside", 2},
        LoadProblemCase{L"nimbrel-no-such-library.dll", "/S /A", "was not found beside", 2},
        LoadProblemCase{L"kernel32.dll", "/O", nullptr},
        LoadProblemCase{L"kernel32.dll", "/P", nullptr}));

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
