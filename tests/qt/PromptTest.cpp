// Qt message boxes and the file-open dialog; the scan notice during the first scan.
#include "QtHarness.h"
#include "ui/qt/QtPrompter.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>

namespace nimbrel::test {
namespace {

// Checks the message boxes, the file-open dialog and the scan notice against live Qt widgets. A
// modal box blocks its caller, so the box cases queue a timer callback first, and that callback
// reads and answers the box from inside the box's own event loop. The scan cases hold the reading
// thread at a ReadGate while a 1 ms timer on the GUI thread polls the gate, looks at the windows
// and then opens it. The last two cases use the harness's scripted prompter, so they check
// recorded requests instead of widgets.
struct BoxSeen {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// Shows one box through the prompter and answers it with the button named `answer`.
PromptAnswer ShowAndAnswer(qt::QtPrompter& prompter, std::string_view text,
                           std::string_view caption, PromptButtons buttons, PromptIcon icon,
                           const QString& answer, BoxSeen& seen) {
    // Must be queued before ShowMessage: a zero timer fires only once an event loop runs, and here
    // that is the loop of the open box. The captured references are usable because this function
    // is still waiting in ShowMessage at that moment.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            // Whatever else is modal is closed, so the run fails here instead of waiting.
            ADD_FAILURE() << "no message box is showing";
            if (QWidget* other = QApplication::activeModalWidget()) {
                other->close();
            }
            return;
        }
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons()) {
            // Qt marks a mnemonic with an ampersand, so "&Yes" is recorded as "Yes". text()
            // returns a copy, which leaves the button's own label untouched.
            seen.buttons << b->text().remove(QLatin1Char('&'));
        }
        for (QAbstractButton* b : box->buttons()) {
            if (b->text().remove(QLatin1Char('&')) == answer) {
                b->click();
                return;
            }
        }
        // Reached when no label equals `answer`, as with "none" in ClosedYesNoIsNo: the box is
        // dismissed without a click, and the case expects No.
        box->reject();
    });
    return prompter.ShowMessage(text, caption, buttons, icon);
}

struct PromptCase {
    const char* name;
    const char* caption;
    PromptButtons buttons;
    PromptIcon icon;
    const char* answer;
    QMessageBox::Icon wantIcon;
    const char* wantCaption; // empty: the executable's name
    PromptAnswer wantAnswer;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the struct's raw bytes.
void PrintTo(const PromptCase& c, std::ostream* os) {
    *os << c.name;
}

class QtPrompts : public ::testing::TestWithParam<PromptCase> {};

TEST_P(QtPrompts, CaptionIconButtonsAndAnswer) {
    const PromptCase& c = GetParam();
    qt::QtPrompter prompter;
    BoxSeen seen;
    const PromptAnswer answer = ShowAndAnswer(prompter, "line one\r\nline two", c.caption,
                                              c.buttons, c.icon, c.answer, seen);
    EXPECT_EQ(answer, c.wantAnswer);
    EXPECT_EQ(seen.caption.toStdString(), *c.wantCaption ? c.wantCaption : "test_qt");
    // The text went in with "\r\n" between the lines; the box has to hold a bare "\n".
    EXPECT_EQ(seen.text, "line one\nline two");
    EXPECT_EQ(seen.icon, c.wantIcon);
    EXPECT_EQ(seen.buttons.size(), c.buttons == PromptButtons::YesNo ? 2 : 1);
}

// With PromptIcon::Default the icon follows the buttons: Ok gives Warning and YesNo gives
// Question. A named icon, or None, overrides that. The lambda turns each case name into the test's
// suffix, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Boxes, QtPrompts,
    ::testing::Values(PromptCase{"OkWarns", "", PromptButtons::Ok, PromptIcon::Default, "OK",
                                 QMessageBox::Warning, "", PromptAnswer::Ok},
                      PromptCase{"YesNoAsks", "", PromptButtons::YesNo, PromptIcon::Default, "Yes",
                                 QMessageBox::Question, "", PromptAnswer::Yes},
                      PromptCase{"YesNoAnsweredNo", "", PromptButtons::YesNo, PromptIcon::Default,
                                 "No", QMessageBox::Question, "", PromptAnswer::No},
                      PromptCase{"OrvikTipsHasNoIcon", "OrvikTips", PromptButtons::Ok,
                                 PromptIcon::None, "OK", QMessageBox::NoIcon, "OrvikTips",
                                 PromptAnswer::Ok},
                      PromptCase{"NamedInformation", "", PromptButtons::Ok, PromptIcon::Information,
                                 "OK", QMessageBox::Information, "", PromptAnswer::Ok},
                      PromptCase{"ClosedYesNoIsNo", "", PromptButtons::YesNo, PromptIcon::Default,
                                 "none", QMessageBox::Question, "", PromptAnswer::No}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QtFileDialog, FilterShowsEveryFileAlsoWithoutADot) {
    TempDir dir;
    dir.Write("fw.bin", "x");
    dir.Write("README", "x");
    dir.Write("image.v2.rom", "x");

    // The description "(*.*)" is kept, while the pattern "*.*" becomes "*". As a Qt wildcard "*.*"
    // demands a dot and would hide README.
    EXPECT_EQ(qt::NameFiltersOf("(*.*)|*.*||"), QStringList{"(*.*) (*)"});
    // A last component that is a wildcard yields only a directory, with no file name preset.
    const qt::InitialFile initial = qt::SplitInitialName(dir.Path().string() + "/*.*");
    EXPECT_EQ(initial.directory.toStdString(), dir.Path().string());
    EXPECT_TRUE(initial.fileName.isEmpty());
    EXPECT_EQ(qt::SplitInitialName("C:\\fw\\a.bin").fileName, "a.bin");

    QFileDialog dialog;
    qt::ConfigureOpenDialog(dialog, "(*.*)|*.*||", dir.Path().string() + "/*.*");
    EXPECT_EQ(dialog.directory().absolutePath().toStdString(), dir.Path().string());
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    EXPECT_TRUE(dialog.testOption(QFileDialog::HideNameFilterDetails));
    auto* model = dialog.findChild<QFileSystemModel*>();
    auto* view = dialog.findChild<QListView*>("listView");
    ASSERT_NE(model, nullptr);
    ASSERT_NE(view, nullptr);
    dialog.show();
    QStringList names;
    // QFileSystemModel fills its rows asynchronously, so the macro keeps processing events and
    // repeats the lambda for up to 5 seconds. Clearing `names` first means that only the latest
    // attempt is compared below.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            names.clear();
            // Root index and rows both come from the view's own model, so the list holds what the
            // dialog displays after filtering.
            const QModelIndex root = view->rootIndex();
            for (int r = 0; r < view->model()->rowCount(root); ++r) {
                names << view->model()->index(r, 0, root).data().toString();
            }
            return names.size() >= 3;
        }(),
        5000);
    // Rows may arrive in a different order. QStringList sorts case-sensitively by default, which
    // puts "README" ahead of "fw.bin".
    names.sort();
    EXPECT_EQ(names, (QStringList{"README", "fw.bin", "image.v2.rom"}));
    dialog.close();
}

// Counts paints of windows with a given title.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QString title) : title_(std::move(title)) {
        // A filter on the application sees events of widgets created later, so the counter can be
        // set up before the notice exists.
        qApp->installEventFilter(this);
    }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        // The title is compared on the top-level window, so paints of a box's child widgets count
        // too.
        if (event->type() == QEvent::Paint && widget && widget->window()->windowTitle() == title_) {
            ++paints;
        }
        return false;
    }
    int paints = 0;

  private:
    QString title_;
};

TEST(QtScanNotice, ShownDuringTheFirstScanAndGoneAfter) {
    QtHarness h(BenchOf({Controller("01:00.0")}));
    // Declared after the harness, as is the gate, so both are destroyed while the harness still
    // exists; the gate's destructor writes to the harness's Io.
    PaintCounter painted("nimbreltool");
    // The scan is held at its first read while the GUI thread looks.
    ReadGate gate(h.Io(), [] { return true; });
    bool checked = false;
    bool shownDuringScan = false;
    int paintsDuringScan = 0;
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (checked || !gate.Reached()) {
            return;
        }
        checked = true;
        // Copied before the gate opens, so paints that come after the scan resumes are not
        // counted.
        paintsDuringScan = painted.paints;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle() == "nimbreltool") {
                auto* box = qobject_cast<QMessageBox*>(w);
                shownDuringScan = box && box->text().startsWith("Please wait until the tool");
            }
        }
        // Opened whatever was found, because the scan thread stays blocked until then.
        gate.Open();
    });
    look.start();
    h.StartUp();
    look.stop();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(shownDuringScan);
    EXPECT_GT(paintsDuringScan, 0);
    EXPECT_EQ(h.Window().ScanNotice(), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(w->isVisible() && w->windowTitle() == "nimbreltool");
    }
}

TEST(QtScanNotice, ItsOkWorksWhileTheScanRuns) {
    QtHarness h(BenchOf({Controller("01:00.0")}));
    ReadGate gate(h.Io(), [] { return true; });
    bool clicked = false;
    bool goneBeforeTheScanEnded = false;
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!gate.Reached()) {
            return;
        }
        QMessageBox* notice = h.Window().ScanNotice();
        if (!clicked && notice != nullptr && notice->isVisible()) {
            clicked = true;
            QTest::mouseClick(notice->button(QMessageBox::Ok), Qt::LeftButton);
            // The gate stays shut after the click, so a later tick can see whether the notice
            // closed while the scan was still held.
            return;
        }
        if (clicked) {
            goneBeforeTheScanEnded = notice == nullptr || !notice->isVisible();
            gate.Open();
        }
    });
    look.start();
    h.StartUp();
    look.stop();
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(goneBeforeTheScanEnded);
    // Dismissing the notice must not cut the scan short: the one controller on the bench is still
    // found.
    EXPECT_EQ(h.Dialog().Session().controllers().count, 1);
}

TEST(QtMessages, CheckFwWithoutAPathIsAnsweredByTheTest) {
    QtHarness h;
    h.StartUp();
    h.Click(kIdCheckFw);
    ASSERT_EQ(h.prompter.messages.size(), 1u);
    EXPECT_EQ(h.prompter.messages[0].buttons, PromptButtons::Ok);
    EXPECT_EQ(h.prompter.messages[0].caption, "");
    EXPECT_FALSE(h.prompter.messages[0].text.empty());
}

TEST(QtMessages, FwBrowserPutsTheChosenPathIntoTheBox) {
    QtHarness h;
    h.StartUp();
    const std::string chosen = (h.dir.Path() / "fw.bin").string();
    // Queued before the click as the scripted answer. The file is never created here; only its
    // path is followed into the edit box and the options.
    h.prompter.files.push_back(chosen);
    h.Click(kIdFwBrowser);
    ASSERT_EQ(h.prompter.fileRequests.size(), 1u);
    EXPECT_EQ(h.prompter.fileRequests[0].first, "(*.*)|*.*||");
    EXPECT_EQ(h.Window().GetText(kIdFwPath), chosen);
    EXPECT_EQ(h.Dialog().Options().firmwarePath, chosen);
}

} // namespace
} // namespace nimbrel::test
