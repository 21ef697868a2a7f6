// The window on a locked-down kernel: the operator is told in a box once the window shows,
// never with "/S"; standard error says it either way, and the list keeps the Parts' "None".
#include "QtHarness.h"
#include "linux/LockdownMachine.h"
#include "ui/qt/RunNimbrelWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>

namespace nimbrel::test {
namespace {

constexpr const char* kIntegrity = "none [integrity] confidentiality\n";

struct WindowCase {
    const char* name;
    const char* arguments;
    const char* lockdownFile;
    int boxes; // lockdown boxes the operator sees
};

class LockdownWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(LockdownWindow, TheOperatorIsToldOnceInABoxUnlessTheWindowIsSilent) {
    const WindowCase& c = GetParam();
    LockdownMachine m;
    m.SetLockdown(c.lockdownFile);
    AppContext& app = m.Context(c.arguments);
    ScriptedPrompter prompter;
    std::size_t boxesWhenShown = 0;
    std::string noneCell;
    const int status = qt::RunNimbrelWindow(
        app, &prompter, [&](qt::CNimbrelDlgWindow& window, CNimbrelDlg& dialog) {
            boxesWhenShown = prompter.messages.size();
            noneCell = window.DeviceList().GetItemText(0, 5);
            // A rescan meets the same refusals: nothing more is said.
            window.RunCommand([&] { dialog.OnRescan(); });
            window.reject();
        });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(noneCell, "None");
    std::vector<std::string> lockdownBoxes;
    for (const PromptRecord& box : prompter.messages) {
        if (box.text.find("locked down") != std::string::npos) {
            lockdownBoxes.push_back(box.text);
            EXPECT_EQ(box.icon, PromptIcon::Error);
            EXPECT_EQ(box.buttons, PromptButtons::Ok);
        }
    }
    ASSERT_EQ(static_cast<int>(lockdownBoxes.size()), c.boxes);
    EXPECT_EQ(boxesWhenShown, static_cast<std::size_t>(c.boxes)) << "before the operator acts";
    if (c.boxes > 0) {
        EXPECT_NE(lockdownBoxes[0].find("The kernel is locked down"), std::string::npos);
        EXPECT_NE(lockdownBoxes[0].find("The tool cannot work around it."), std::string::npos);
    }
    const bool locked = std::string(c.lockdownFile).find("[none]") == std::string::npos;
    EXPECT_EQ(Occurrences(m.err.str(), "locked down"), locked ? 1 : 0) << m.err.str();
    if (locked) {
        EXPECT_EQ(m.WritesTried(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, LockdownWindow,
    ::testing::Values(WindowCase{"Operator", "", kIntegrity, 1},
                      WindowCase{"Silent", "/S", kIntegrity, 0},
                      WindowCase{"NotLockedDown", "", "[none] integrity confidentiality\n", 0}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// A kernel that says nothing in its lockdown file and starts refusing once the operator works:
// the refusal found by a rescan comes in a box then, once.
TEST(LockdownWindow, ARefusalMetAfterTheWindowShowsComesInABoxOnce) {
    LockdownMachine m;
    AppContext& app = m.Context("");
    ScriptedPrompter prompter;
    std::size_t boxesWhenShown = 0;
    std::size_t boxesAfterRescan = 0;
    const int status = qt::RunNimbrelWindow(
        app, &prompter, [&](qt::CNimbrelDlgWindow& window, CNimbrelDlg& dialog) {
            boxesWhenShown = prompter.messages.size();
            m.calls.Fail(FileCall::Map, "resource0", EPERM);
            window.RunCommand([&] { dialog.OnRescan(); });
            boxesAfterRescan = prompter.messages.size();
            window.RunCommand([&] { dialog.OnRescan(); });
            window.reject();
        });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(boxesWhenShown, 0U);
    ASSERT_EQ(boxesAfterRescan, 1U);
    EXPECT_EQ(prompter.messages.size(), 1U);
    EXPECT_NE(prompter.messages[0].text.find(
                  "The kernel refused to map the registers of the controller at 03:00.0"),
              std::string::npos)
        << prompter.messages[0].text;
    EXPECT_EQ(Occurrences(m.err.str(), "locked down"), 1) << m.err.str();
}

// The window's own Qt box, as the operator sees it; NIMBREL_SHOT_DIR keeps a copy of the picture.
TEST(LockdownWindow, TheBoxIsAQtBoxOverTheWindowWithTheWordsAndTheErrorIcon) {
    LockdownMachine m;
    m.SetLockdown(kIntegrity);
    AppContext& app = m.Context("");
    QString seenText;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    QImage picture;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->text().contains(QStringLiteral("locked down"))) {
            return;
        }
        watch.stop();
        seenText = box->text();
        seenIcon = box->icon();
        picture = box->grab().toImage();
        box->accept();
    });
    watch.start(10);
    bool shown = false;
    const int status =
        qt::RunNimbrelWindow(app, nullptr, [&](qt::CNimbrelDlgWindow& window, CNimbrelDlg&) {
            shown = true;
            window.reject();
        });
    watch.stop();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(seenText.startsWith(QStringLiteral("The kernel is locked down (lockdown mode "
                                                   "\"integrity\")")))
        << seenText.toStdString();
    EXPECT_EQ(seenIcon, QMessageBox::Critical);
    ASSERT_FALSE(picture.isNull());
    const TempDir scratch;
    EXPECT_TRUE(picture.save(QString::fromStdString((scratch / "lockdown-box.png").string())));
    if (const char* keep = std::getenv("NIMBREL_SHOT_DIR")) {
        EXPECT_TRUE(picture.save(QString::fromStdString(
            (std::filesystem::path(keep) / "nimbrelwin-lockdown-box.png").string())));
    }
}

} // namespace
} // namespace nimbrel::test
