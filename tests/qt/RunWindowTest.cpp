// The front end's run: quit requests during start-up end before any event; "/S" hides the
// window only until the operator takes over; a stop signal while it waits closes it.
#include "QtHarness.h"
#include "ui/qt/CAboutDlg.h"
#include "ui/qt/RunNimbrelWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>

#include <unistd.h>

namespace nimbrel::test {
namespace {

// A machine whose load finds nothing wrong: no load-problem box comes before the test's own.
struct RunContext {
    explicit RunContext(std::string arguments)
        : machine(""), app{machine,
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

TEST(QtRunWindow, QuitRequestDuringStartUpEndsWith18BeforeTheWindowTakesEvents) {
    RunContext r("/L");
    bool shown = false;
    const int status = qt::RunNimbrelWindow(
        r.app, &r.prompter, [&](qt::CNimbrelDlgWindow&, CNimbrelDlg&) { shown = true; });
    EXPECT_EQ(status, 18);
    EXPECT_FALSE(shown);
    // Stops the test here if no message was recorded, since indexing an empty vector below would
    // be undefined.
    ASSERT_FALSE(r.prompter.messages.empty());
    EXPECT_EQ(r.prompter.messages[0].text, "Please Input FW Version!!\r\n");
}

TEST(QtRunWindow, UsageEndsWith1) {
    RunContext r("/?");
    EXPECT_EQ(qt::RunNimbrelWindow(r.app, &r.prompter), 1);
}

TEST(QtRunWindow, SilentSwitchHidesTheWindowUntilTheOperatorTakesOver) {
    RunContext r("/S");
    bool hiddenAfterStartUp = false;
    bool wasVisible = false;
    const int status =
        qt::RunNimbrelWindow(r.app, &r.prompter, [&](qt::CNimbrelDlgWindow& window, CNimbrelDlg&) {
            // The hide request still reads true while the window is already visible, so the two
            // are checked apart and neither can stand in for the other.
            hiddenAfterStartUp = window.HiddenRequested();
            wasVisible = window.isVisible();
            // Nothing else in this test ends the wait, so without this the run would not return.
            window.reject();
        });
    EXPECT_TRUE(hiddenAfterStartUp);
    EXPECT_TRUE(wasVisible);
    EXPECT_EQ(status, 0);
}

TEST(QtRunWindow, SilentUnattendedRunNeverShowsTheWindow) {
    RunContext r("/S /O");
    bool shown = false;
    // With "/O" beside "/S" the run finishes during start-up, so the callback is not reached and
    // the status is 18, as for the "/L" quit above.
    const int status = qt::RunNimbrelWindow(
        r.app, &r.prompter, [&](qt::CNimbrelDlgWindow&, CNimbrelDlg&) { shown = true; });
    EXPECT_EQ(status, 18);
    EXPECT_FALSE(shown);
}

TEST(QtRunWindow, WindowShowsWithItsIconAndEndsWithCancel) {
    RunContext r("");
    bool wasVisible = false;
    bool hasIcon = false;
    const int status =
        qt::RunNimbrelWindow(r.app, &r.prompter, [&](qt::CNimbrelDlgWindow& window, CNimbrelDlg&) {
            wasVisible = window.isVisible();
            hasIcon = !window.windowIcon().isNull();
            // Esc takes the same way out as reject() above and gives the same status, 0.
            QTest::keyClick(&window, Qt::Key_Escape);
        });
    EXPECT_TRUE(wasVisible);
    EXPECT_TRUE(hasIcon);
    EXPECT_EQ(status, 0);
}

TEST(QtRunWindow, AStopSignalWhileTheWindowWaitsEndsItWithoutSaving) {
    RunContext r("");
    // What the signal handler does: the request, then one byte down the wake pipe.
    int wake[2];
    ASSERT_EQ(::pipe(wake), 0);
    StopRequest stop;
    // The run watches the read end; the test keeps the write end for itself.
    stop.SetWakeDescriptor(wake[0]);
    r.app.stop = &stop;
    bool wasVisible = false;
    const int status =
        qt::RunNimbrelWindow(r.app, &r.prompter, [&](qt::CNimbrelDlgWindow& window, CNimbrelDlg&) {
            wasVisible = window.isVisible();
            // The request goes in before the byte: a loop woken by the byte first could look for a
            // request and find none.
            stop.Request();
            ASSERT_EQ(::write(wake[1], "s", 1), 1);
        });
    ::close(wake[0]);
    ::close(wake[1]);
    EXPECT_TRUE(wasVisible);
    EXPECT_EQ(status, 2);
    EXPECT_NE(r.err.str().find("nimbrelwin: stopped"), std::string::npos) << r.err.str();
    // This context has a fresh directory, so a settings file found here would have been written by
    // the stopped run.
    EXPECT_FALSE(std::filesystem::exists(SettingsPathFor(r.dir.Path().string())));
}

// A stop signal as the handler delivers it (the request, then a byte on the wake pipe), and a
// guard that closes a box the stop left open, so that the test fails instead of hanging.
class StopInABox {
  public:
    explicit StopInABox(AppContext& app) {
        EXPECT_EQ(::pipe(wake_), 0);
        stop_.SetWakeDescriptor(wake_[0]);
        app.stop = &stop_;
        guard_.setSingleShot(true);
        QObject::connect(&guard_, &QTimer::timeout, [this] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                leftOpen_ = true;
                box->close();
            }
        });
    }
    ~StopInABox() {
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    StopInABox(const StopInABox&) = delete;
    StopInABox& operator=(const StopInABox&) = delete;

    void Signal() {
        stop_.Request();
        EXPECT_EQ(::write(wake_[1], "s", 1), 1);
        guard_.start(20000);
    }
    bool LeftOpen() const { return leftOpen_; }

  private:
    int wake_[2] = {-1, -1};
    StopRequest stop_;
    QTimer guard_;
    bool leftOpen_ = false;
};

TEST(QtRunWindow, AStopSignalWhileABoxIsOpenClosesItAndEndsTheProgram) {
    RunContext r("");
    StopInABox stop(r.app);
    bool boxWasOpen = false;
    const int status = qt::RunNimbrelWindow(
        r.app, nullptr, [&](qt::CNimbrelDlgWindow& window, CNimbrelDlg& dialog) {
            // The signal comes while the Check FW box waits for its OK.
            QTimer::singleShot(0, &window, [&] {
                boxWasOpen =
                    qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
                stop.Signal();
            });
            window.RunCommand([&] { dialog.OnCheckFw(); });
        });
    EXPECT_TRUE(boxWasOpen);
    EXPECT_FALSE(stop.LeftOpen());
    EXPECT_EQ(status, 2);
    EXPECT_NE(r.err.str().find("nimbrelwin: stopped"), std::string::npos) << r.err.str();
}

// The About box from the window menu is closed by the first stop as its Cancel would, like any
// other open box, and the program ends as stopped.
TEST(QtRunWindow, AStopSignalWhileTheAboutBoxIsOpenClosesItAndEndsTheProgram) {
    RunContext r("");
    StopInABox stop(r.app);
    bool aboutWasOpen = false;
    const int status = qt::RunNimbrelWindow(
        r.app, &r.prompter, [&](qt::CNimbrelDlgWindow& window, CNimbrelDlg& dialog) {
            QTimer::singleShot(0, &window, [&] {
                aboutWasOpen =
                    qobject_cast<qt::CAboutDlg*>(QApplication::activeModalWidget()) != nullptr;
                stop.Signal();
            });
            window.RunCommand([&] { dialog.OnSysCommand(kIdmAboutBox); });
        });
    EXPECT_TRUE(aboutWasOpen);
    EXPECT_FALSE(stop.LeftOpen());
    EXPECT_EQ(status, 2);
    EXPECT_NE(r.err.str().find("nimbrelwin: stopped"), std::string::npos) << r.err.str();
}

} // namespace
} // namespace nimbrel::test
