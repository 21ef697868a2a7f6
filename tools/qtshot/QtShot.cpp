// Takes the picture of the Qt window after an update: opens the main dialog on a bench file with
// the current directory's settings, presses Start, answers the end-of-run boxes (No to the
// restart), scrolls the device list back to its first column and writes the window to a PNG.
//
//   qtshot BENCH.json OUT.png      (QT_QPA_PLATFORM=offscreen where there is no display)
#include "app/AppContext.h"
#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "main/BenchContext.h"
#include "platform/Prompter.h"
#include "sim/Bench.h"
#include "sim/BenchPlatform.h"
#include "ui/qt/CListCtrlExWidget.h"
#include "ui/qt/CNimbrelDlgWindow.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/RunNimbrelWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

namespace {

using namespace nimbrel;

// Every box the run shows is answered as an operator who keeps the machine running would.
class EndOfRunAnswers final : public Prompter {
  public:
    PromptAnswer ShowMessage(std::string_view text, std::string_view caption, PromptButtons buttons,
                             PromptIcon) override {
        std::cerr << "answered: [" << caption << "] " << text << '\n';
        return buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Ok;
    }
    std::optional<std::string> ChooseFile(std::string_view, std::string_view) override {
        return std::nullopt;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: qtshot BENCH.json OUT.png\n";
        return 2;
    }
    std::string error;
    std::unique_ptr<sim::Bench> bench = sim::Bench::FromFile(argv[1], error);
    if (!bench) {
        std::cerr << "qtshot: " << error << '\n';
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setFont(qt::DialogFont());
    QApplication::setQuitOnLastWindowClosed(false);

    sim::BenchPlatform platform(*bench);
    AppContext app = BenchAppContext(*bench, platform, std::filesystem::current_path().string(), "",
                                     std::cout, std::cerr);
    EndOfRunAnswers answers;
    bool written = false;
    qt::RunNimbrelWindow(app, &answers, [&](qt::CNimbrelDlgWindow& window, CNimbrelDlg&) {
        if (auto* start = qobject_cast<QAbstractButton*>(window.Control(kIdStart))) {
            start->click(); // returns once the run and its boxes have ended
        }
        // The picture shows the list from its first column, whatever the run scrolled to.
        qt::CListCtrlExWidget* list = window.ListWidget();
        list->clearSelection();
        list->setCurrentIndex(QModelIndex());
        list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->minimum());
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        written = window.grab().toImage().save(out, "PNG");
        window.close();
    });
    if (!written) {
        std::cerr << "qtshot: no picture written to " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
