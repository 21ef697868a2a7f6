#include "ui/qt/RunNimbrelWindow.h"

#include "app/CNimbrelDlg.h"
#include "app/FrontEnd.h"
#include "ui/qt/CNimbrelDlgWindow.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/QtPrompter.h"

#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>

#include <unistd.h>

namespace nimbrel::qt {

int RunNimbrelWindow(AppContext& app, Prompter* prompter,
                     const std::function<void(CNimbrelDlgWindow&, CNimbrelDlg&)>& onShown) {
    CNimbrelDlgWindow window;
    QtPrompter boxes(&window);
    CNimbrelDlg dialog(app, window, prompter ? *prompter : boxes, &window.Runner());
    window.AttachLogic(&dialog);
    window.Initialize();
    // Quit requests made during start-up, usage and the unattended modes end here, before
    // the window takes a single event.
    if (dialog.IsFinished() || window.Closed()) {
        dialog.SettleStop();
        return dialog.ExitStatus();
    }
    QEventLoop loop;
    // A stop signal while the window waits for the operator ends it as the close box would;
    // during a command the command ends first.
    std::unique_ptr<QSocketNotifier> stopNotifier;
    std::function<void()> onStop;
    if (app.stop != nullptr && app.stop->WakeDescriptor() >= 0) {
        const int wake = app.stop->WakeDescriptor();
        stopNotifier = std::make_unique<QSocketNotifier>(wake, QSocketNotifier::Read);
        onStop = [&] {
            if (window.Busy()) {
                // A box waiting for an answer ends as its No would (the About box as its
                // Cancel); the command then ends
                // (a run stops between controllers by itself) and the window after it.
                boxes.CloseOpenBox();
                window.CloseAboutBox();
                QTimer::singleShot(100, &window, onStop);
                return;
            }
            window.RunCommand([&] { dialog.OnStopRequest(); });
        };
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &window, [&, wake] {
            // One read only: the notifier is off from here on, and a descriptor that blocks
            // must not stop the window.
            char drained[16];
            [[maybe_unused]] const ssize_t ignored = ::read(wake, drained, sizeof drained);
            stopNotifier->setEnabled(false);
            onStop();
        });
    }
    QObject::connect(&window, &QDialog::finished, &loop, &QEventLoop::quit);
    QObject::connect(&window, &CNimbrelDlgWindow::LogicFinished, &loop, &QEventLoop::quit);
    // "/S" hides the window through start-up and the unattended runs only; an operator
    // who is to take over needs to see it.
    window.show();
    QTimer::singleShot(0, &window, [&] {
        // What the machine refused during start-up (a locked-down kernel, ...) is told to the
        // operator before the list of "None" is looked at.
        window.RunCommand([&] { dialog.ShowAccessProblemsToOperator(); });
        if (onShown) {
            onShown(window, dialog);
        }
    });
    loop.exec();
    dialog.SettleStop();
    return dialog.ExitStatus();
}

} // namespace nimbrel::qt

namespace nimbrel {

int RunQtDialog(AppContext& app) {
    std::unique_ptr<QApplication> ownApp;
    int argc = 1;
    char name[] = "nimbrelwin";
    char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        ownApp = std::make_unique<QApplication>(argc, argv);
        QApplication::setFont(qt::DialogFont());
    }
    QApplication::setQuitOnLastWindowClosed(false);
    return qt::RunNimbrelWindow(app, nullptr);
}

} // namespace nimbrel
