// Enter, Esc and the close box; the path box; the window menu.
#include "QtHarness.h"
#include "ui/qt/CListCtrlExWidget.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

namespace nimbrel::test {
namespace {

// Starts each test with a running dialog whose options differ from the settings file and with the
// focus in the path box. The saved text can then tell a close that stores the options from one
// that drops them.
class DialogKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        // The file is written before StartUp so that there is a known state for the later click to
        // depart from.
        h.WriteOptions(UpdateOptions{});
        saved = h.SettingsText();
        // With an empty snapshot, the comparisons for "nothing was saved" could pass without a
        // settings file ever having been there.
        ASSERT_FALSE(saved.empty());
        h.StartUp();
        h.Click(kIdUpdateFirmware); // an option that differs from the file
        ASSERT_EQ(h.Dialog().Options().updateFirmware, 1);
        path()->setFocus();
        QtHarness::Settle();
    }
    // Gives null if the control is not a line edit.
    QLineEdit* path() { return qobject_cast<QLineEdit*>(h.Control(kIdFwPath)); }

    QtHarness h;
    std::string saved;
};

TEST_F(DialogKeys, EnterSavesTheSettingsAndCloses) {
    // The key goes to the path box, not to a button, so this covers Enter being passed on from an
    // edit field to OK.
    QTest::keyClick(path(), Qt::Key_Return);
    QtHarness::Settle();
    EXPECT_NE(h.SettingsText(), saved);
    EXPECT_TRUE(h.Dialog().IsEnded());
    EXPECT_EQ(h.Dialog().DialogResult(), kIdOk);
    EXPECT_FALSE(h.Window().isVisible());
}

TEST_F(DialogKeys, EscClosesWithoutSaving) {
    QTest::keyClick(path(), Qt::Key_Escape);
    QtHarness::Settle();
    // The option clicked in SetUp is still changed in memory, so an unchanged file shows that it
    // was dropped.
    EXPECT_EQ(h.SettingsText(), saved);
    EXPECT_TRUE(h.Dialog().IsEnded());
    EXPECT_EQ(h.Dialog().DialogResult(), kIdCancel);
    EXPECT_FALSE(h.Window().isVisible());
}

TEST_F(DialogKeys, CloseBoxIsCancel) {
    EXPECT_TRUE(h.Window().close());
    QtHarness::Settle();
    EXPECT_EQ(h.SettingsText(), saved);
    EXPECT_TRUE(h.Dialog().IsEnded());
    EXPECT_EQ(h.Dialog().DialogResult(), kIdCancel);
}

TEST_F(DialogKeys, EnterDoesNothingWhileOkIsDisabled) {
    // The rest of the dialog stays usable; only the OK control is switched off, and that alone
    // must stop both the saving and the closing.
    h.Window().SetEnabled(kIdOk, false);
    QTest::keyClick(path(), Qt::Key_Return);
    QtHarness::Settle();
    EXPECT_FALSE(h.Dialog().IsEnded());
    EXPECT_EQ(h.SettingsText(), saved);
}

TEST_F(DialogKeys, TypedPathKeepsItsFirst126Characters) {
    // 5 characters of "/tmp/" and 125 letters. The edit field keeps showing all 130, while the
    // option receives "/tmp/" and the first 121 letters.
    const std::string typed = "/tmp/" + std::string(125, 'a'); // 130 characters
    QTest::keyClicks(path(), QString::fromStdString(typed));
    QtHarness::Settle();
    EXPECT_EQ(path()->text().toStdString(), typed);
    EXPECT_EQ(h.Dialog().Options().firmwarePath, typed.substr(0, 126));
}

TEST_F(DialogKeys, WindowMenuOffersTheAboutItem) {
    std::vector<std::string> items;
    // Queued before the event is sent, because the menu runs its own event loop and sendEvent
    // returns only after it closes. The callback fires inside that loop, reads the items and
    // closes the menu. If no menu is open, the list stays empty and the final comparison fails.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions()) {
                items.push_back(a->isSeparator() ? "-" : a->text().toStdString());
            }
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            h.Window().mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&h.Window(), &event);
    EXPECT_EQ(items, (std::vector<std::string>{"&Close", "-", "關於 NimbrelWin(&A)..."}));
}

TEST(DialogTab, TabWalksTheDeviceListThenMovesToTheNextControl) {
    QtHarness h(BenchOf({Controller("01:00.0"), Controller("02:00.0")}));
    h.StartUp();
    qt::CListCtrlExWidget& list = h.List();
    ASSERT_EQ(list.model()->rowCount(), 2);
    list.setFocus();
    QtHarness::Settle();
    // A single Tab press is expected to do both things: leave the list scrolled to its last column
    // and move the focus to the first device box.
    QTest::keyClick(&list, Qt::Key_Tab);
    QtHarness::Settle();
    EXPECT_EQ(QApplication::focusWidget(), h.Control(DevBoxId(0)));
    // Scrolled to the end: the Status cell's right edge meets the view's.
    EXPECT_EQ(list.columnViewportPosition(7) + list.columnWidth(7), list.viewport()->width());

    // The focus has left the list, so it must be put back before the walk in the other direction.
    list.setFocus();
    QtHarness::Settle();
    QTest::keyClick(&list, Qt::Key_Backtab, Qt::ShiftModifier);
    QtHarness::Settle();
    EXPECT_EQ(list.columnViewportPosition(0), 0);
    // Boxes 1005 and 1006 are disabled without the firmware update: back to 1004.
    EXPECT_EQ(QApplication::focusWidget(), h.Control(kIdUpdateFirmware));
}

// Start and Rescan disable the focused control; once they end, Enter must not reach DisablePM
// (which restarts the controllers and writes the registry).
TEST(DialogFocus, EnterAfterARunOrRescanNeverPressesDisablePM) {
    for (const int command : {kIdStart, kIdRescan}) {
        // The subsystem IDs make this controller one that DisablePM would write to. Pressing that
        // button by accident would therefore leave both console and registry lines in the journal.
        QtHarness h(BenchJson(ControllerJson("01:00.0",
                                             R"("subsystemVendorId":"0xD3C0",)"
                                             R"("subsystemId":"0xB7E4")",
                                             R"({"part":"MX25L512E"})"),
                              R"("journal":"events.log")"));
        h.StartUp();
        h.Window().activateWindow();
        QtHarness::Settle();
        h.Click(command);
        // The command has to be over at this point; while it runs, its button is disabled and
        // could not hold the focus.
        EXPECT_FALSE(h.Window().Busy());
        QWidget* focused = h.Window().focusWidget();
        ASSERT_NE(focused, nullptr) << command;
        EXPECT_EQ(focused, h.Control(command)) << command;
        QTest::keyClick(focused, Qt::Key_Return);
        QtHarness::Settle();
        // A missing journal counts as an empty one, since a run that logs nothing may leave no
        // file.
        const std::string journal =
            h.dir.Exists("events.log") ? h.dir.Read("events.log") : std::string();
        EXPECT_EQ(journal.find("console "), std::string::npos) << command << journal;
        EXPECT_EQ(journal.find("registry "), std::string::npos) << command << journal;
        // Enter must not fall through to OK either, which would end the dialog.
        EXPECT_FALSE(h.Dialog().IsEnded()) << command;
    }
}

TEST(DialogFocus, FocusOnADisabledControlGoesToStart) {
    QtHarness h(BenchOf({Controller("01:00.0")}));
    h.StartUp();
    h.Control(kIdSelectAll)->setFocus();
    // The command disables the very control that has the focus and leaves it disabled, so the
    // focus cannot go back there when the command ends.
    h.Window().RunCommand([&] { h.Window().SetEnabled(kIdSelectAll, false); });
    EXPECT_EQ(h.Window().focusWidget(), h.Control(kIdStart));
}

} // namespace
} // namespace nimbrel::test
