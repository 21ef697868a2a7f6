// The main dialog's window: controls of template 102 where the template puts them, texts,
// tab order, hidden OK and Cancel, title, icon and a sizing border.
#include "QtHarness.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/MainDialogTemplate.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

namespace nimbrel::test {
namespace {

// Template 102 in template order (also the tab order), written out here rather than read
// from the template the window is built from: id (-1 for the label), position and size in
// dialog units, and whether the control is a tab stop.
struct PlacedControl {
    int id;
    int x, y, w, h;
    bool tabStop;
};

// The sequence of entries matters as much as the numbers, because the tab order test compares
// against it. Check FW, for instance, stands in the top row but comes after the progress bar.
std::vector<PlacedControl> Template102() {
    std::vector<PlacedControl> t = {
        {kIdOk, 238, 338, 50, 14, true},
        {kIdCancel, 296, 338, 50, 14, true},
        {kIdFwBrowser, 7, 14, 50, 14, true},
        {kIdFwPath, 68, 14, 222, 14, true},
        {-1, 9, 37, 56, 8, false},
        {kIdEraseOnly, 9, 52, 280, 8, true},
        {kIdRegisterTableOnly, 9, 67, 218, 8, true},
        {kIdUpdateFirmware, 9, 97, 138, 8, true},
        {kIdKeepCustomerConfig, 22, 112, 160, 8, true},
        {kIdKeepRecordTable, 22, 127, 160, 8, true},
        {kIdDeviceList, 7, 141, 339, 125, true},
    };
    // Boxes are 41 units apart and 35 wide, which leaves gaps of 6. The last one starts at 13 + 41
    // * 7 = 300 and ends at 335, inside the dialog's width of 353.
    for (int k = 0; k < 8; ++k) {
        t.push_back({kIdDev0 + k, 13 + 41 * k, 273, 35, 10, true});
    }
    t.push_back({kIdRescan, 134, 314, 50, 14, true});
    t.push_back({kIdStart, 195, 314, 50, 14, true});
    t.push_back({kIdProgress, 12, 338, 197, 14, false});
    t.push_back({kIdCheckFw, 296, 14, 50, 14, true});
    for (int k = 0; k < 8; ++k) {
        // The first two boxes, Dev 8 and Dev 9, are 35 wide; from Dev 10 on they are 39, which
        // still leaves 2 units before the next one.
        t.push_back({kIdDev8 + k, 13 + 41 * k, 294, k < 2 ? 35 : 39, 10, true});
    }
    t.push_back({kIdClear, 12, 314, 50, 14, true});
    t.push_back({kIdSelectAll, 73, 314, 50, 14, true});
    t.push_back({kIdDisablePM, 249, 310, 44, 23, true});
    t.push_back({kIdEnablePM, 302, 310, 44, 23, true});
    return t;
}

// Used for the initial size and again for the smallest size, so the two tests cannot drift apart.
constexpr int kDialogWidthDlu = 353;
constexpr int kDialogHeightDlu = 359;

TEST(QtLayout, EveryControlStandsAtItsTemplatePositionInDialogUnits) {
    QtHarness h;
    const qt::DialogBaseUnits units = qt::BaseUnitsOf(h.Window().font());
    // With a base unit of 0, positions and sizes would collapse to nothing and the comparisons
    // below would say little.
    ASSERT_GT(units.x, 0);
    ASSERT_GT(units.y, 0);
    // Horizontal units are quarters of the average character width, vertical eighths of the
    // character height.
    EXPECT_EQ(qt::DluToPixelsX(units, 4), units.x);
    EXPECT_EQ(qt::DluToPixelsY(units, 8), units.y);
    for (const PlacedControl& c : Template102()) {
        // The label has no control ID and is reached through StaticText instead.
        QWidget* w = c.id >= 0 ? h.Control(c.id) : h.Window().StaticText();
        ASSERT_NE(w, nullptr) << c.id;
        // The expected rectangle goes through the same conversion as the window's own, so the
        // check is about template numbers and does not depend on the font or on rounding.
        EXPECT_EQ(w->geometry(), qt::DluRect(units, c.x, c.y, c.w, c.h)) << c.id;
    }
    EXPECT_EQ(h.Window().size(), QSize(qt::DluToPixelsX(units, kDialogWidthDlu),
                                       qt::DluToPixelsY(units, kDialogHeightDlu)));
}

TEST(QtLayout, TextsAreTheTemplateTexts) {
    QtHarness h;
    // The strings are compared exactly, so spelling and the double space in the register table
    // text count.
    const std::map<int, std::string> texts = {
        {kIdOk, "OK"},
        {kIdCancel, "Cancel"},
        {kIdFwBrowser, "FW Browser"},
        {kIdEraseOnly, "Erase entire SPI flash only"},
        {kIdRegisterTableOnly, "Update Orvik  register table only"},
        {kIdUpdateFirmware, "Update Orvik Firmware"},
        {kIdKeepCustomerConfig, "Don't overwrite Customer Configuration Table"},
        {kIdKeepRecordTable, "Don't overwrite Firmware Record Table"},
        {kIdRescan, "Resacn"},
        {kIdStart, "Start"},
        {kIdCheckFw, "Check FW"},
        {kIdClear, "Clear"},
        {kIdSelectAll, "Select All"},
        {kIdDisablePM, "DisablePM"},
        {kIdEnablePM, "EnablePM"},
    };
    for (const auto& [id, text] : texts) {
        EXPECT_EQ(h.Window().GetText(id), text) << id;
    }
    for (std::size_t slot = 0; slot < kDevBoxCount; ++slot) {
        EXPECT_EQ(h.Window().GetText(DevBoxId(slot)), "Dev " + std::to_string(slot));
    }
    EXPECT_EQ(qobject_cast<QLabel*>(h.Window().StaticText())->text(), "FW Operation:");
    // StartUp has not run in this test, so this is the text of the path box before any options are
    // loaded.
    EXPECT_EQ(h.Window().GetText(kIdFwPath), "");
}

TEST(QtLayout, TabOrderIsTemplateOrderAndOkCancelAreHidden) {
    QtHarness h;
    h.StartUp();
    EXPECT_FALSE(h.Control(kIdOk)->isVisible());
    EXPECT_FALSE(h.Control(kIdCancel)->isVisible());
    std::vector<QWidget*> expected;
    for (const PlacedControl& c : Template102()) {
        QWidget* w = c.id >= 0 ? h.Control(c.id) : nullptr;
        // The label passes with a null pointer. That is harmless below, because its tabStop is
        // false and the test stops before reaching isVisible.
        ASSERT_TRUE(c.id < 0 || w != nullptr) << c.id;
        if (c.tabStop && w->isVisible()) {
            expected.push_back(w);
        }
    }
    std::vector<QWidget*> chain;
    // The focus chain is a ring, so the walk may begin at any member; beginning at the first
    // expected control makes both lists start at the same place.
    QWidget* w = expected.front();
    do {
        // The ring also holds the window itself, hidden or disabled widgets and ones that do not
        // take Tab, and those are filtered out here.
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            w->window() == &h.Window() && w != &h.Window()) {
            chain.push_back(w);
        }
        // The normal end is coming back to the starting widget; the limit of 100 stops a walk that
        // keeps collecting without getting there.
        w = w->nextInFocusChain();
    } while (w != expected.front() && chain.size() < 100);
    // Disabled controls were left out of the chain, so they have to leave the expected list too.
    // This includes the first one, which still serves as the starting point.
    std::vector<QWidget*> enabledExpected;
    for (QWidget* e : expected) {
        if (e->isEnabled()) {
            enabledExpected.push_back(e);
        }
    }
    EXPECT_EQ(chain, enabledExpected);
}

TEST(QtLayout, TitleIconAndSizingBorder) {
    QtHarness h;
    h.StartUp();
    EXPECT_EQ(h.Window().windowTitle(), "Orvik Mass Production Tool Ver 1, 2, 4, 4");
    EXPECT_FALSE(h.Window().windowIcon().isNull());
    EXPECT_FALSE(h.Window().windowIcon().pixmap(32, 32).isNull());
    EXPECT_NE(h.Window().minimumSize(), h.Window().maximumSize());
    // The template's size is the smallest the border can make it.
    const qt::DialogBaseUnits units = qt::BaseUnitsOf(h.Window().font());
    const QSize templateSize(qt::DluToPixelsX(units, kDialogWidthDlu),
                             qt::DluToPixelsY(units, kDialogHeightDlu));
    EXPECT_EQ(h.Window().minimumSize(), templateSize);
    // Half the template size is below the minimum, so the request is raised to the template size
    // instead of being taken as it is. The larger request that follows is accepted unchanged.
    h.Window().resize(templateSize / 2);
    EXPECT_EQ(h.Window().size(), templateSize);
    h.Window().resize(templateSize + QSize(40, 30));
    EXPECT_EQ(h.Window().size(), templateSize + QSize(40, 30));
    EXPECT_TRUE(h.Window().windowFlags() & Qt::Window);
    EXPECT_TRUE(h.Window().windowFlags() & Qt::WindowSystemMenuHint);
}

// The text a control shows and the room it has for it.
int TextRoom(QWidget* w) {
    // A check box also draws its indicator, so the full width would overstate the space. The style
    // is asked for the part that is left for the text.
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton option;
        option.initFrom(box);
        // initFrom copies the widget's general state but not its text, so the text is set
        // separately.
        option.text = box->text();
        const QRect text = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        return text.width();
    }
    return w->contentsRect().width();
}

TEST(QtLayout, VisibleControlsNeitherOverlapNorClipTheirTexts) {
    QtHarness h;
    h.StartUp();
    std::vector<QWidget*> shown;
    // This test reads the template that the window is built from, since it needs the visible flag
    // and the text that Template102 leaves out.
    for (const qt::TemplateControl& c : qt::MainDialogTemplate()) {
        QWidget* w = c.id >= 0 ? h.Control(c.id) : h.Window().StaticText();
        // Collected before the text checks skip anything, so controls without a text, such as the
        // device list, still take part in the overlap check.
        if (w->isVisible()) {
            shown.push_back(w);
        }
        if (!c.visible || c.text.empty()) {
            continue;
        }
        const QFontMetrics metrics(w->font());
        const int needed = metrics.horizontalAdvance(QString::fromStdString(c.text));
        EXPECT_LE(needed, TextRoom(w)) << c.text;
        EXPECT_LE(metrics.height(), w->height()) << c.text;
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            // Up to 2 pixels less than the style's preferred height are tolerated; the check above
            // has already made sure that the text itself fits.
            EXPECT_LE(button->sizeHint().height(), button->height() + 2) << c.text;
        }
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(h.Window().rect().contains(shown[i]->geometry())) << i;
        // Starting at i + 1 compares each pair once and keeps a control from being compared with
        // itself.
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                << shown[i]->objectName().toStdString() << " / "
                << shown[j]->objectName().toStdString();
        }
    }
}

} // namespace
} // namespace nimbrel::test
