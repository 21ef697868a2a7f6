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

TEST(QtLayout, EveryControlStandsAtItsTemplatePositionInDialogUnits) {
    QtHarness h;
    const qt::DialogBaseUnits units = qt::BaseUnitsOf(h.Window().font());
    ASSERT_GT(units.x, 0);
    ASSERT_GT(units.y, 0);
    // Horizontal units are quarters of the average character width, vertical eighths of the
    // character height.
    EXPECT_EQ(qt::DluToPixelsX(units, 4), units.x);
    EXPECT_EQ(qt::DluToPixelsY(units, 8), units.y);
    for (const qt::TemplateControl& c : qt::MainDialogTemplate()) {
        QWidget* w = c.id >= 0 ? h.Control(c.id) : h.Window().StaticText();
        ASSERT_NE(w, nullptr) << c.text;
        EXPECT_EQ(w->geometry(), qt::DluRect(units, c.x, c.y, c.w, c.h)) << c.id << " " << c.text;
    }
    EXPECT_EQ(h.Window().size(), QSize(qt::DluToPixelsX(units, qt::kMainDialogWidthDlu),
                                       qt::DluToPixelsY(units, qt::kMainDialogHeightDlu)));
}

TEST(QtLayout, TextsAreTheTemplateTexts) {
    QtHarness h;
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
    EXPECT_EQ(h.Window().GetText(kIdFwPath), "");
}

TEST(QtLayout, TabOrderIsTemplateOrderAndOkCancelAreHidden) {
    QtHarness h;
    h.StartUp();
    EXPECT_FALSE(h.Control(kIdOk)->isVisible());
    EXPECT_FALSE(h.Control(kIdCancel)->isVisible());
    std::vector<QWidget*> expected;
    for (const qt::TemplateControl& c : qt::MainDialogTemplate()) {
        QWidget* w = c.id >= 0 ? h.Control(c.id) : nullptr;
        if (w && w->isVisible() && w->focusPolicy() & Qt::TabFocus) {
            expected.push_back(w);
        }
    }
    std::vector<QWidget*> chain;
    QWidget* w = expected.front();
    do {
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            w->window() == &h.Window() && w != &h.Window()) {
            chain.push_back(w);
        }
        w = w->nextInFocusChain();
    } while (w != expected.front() && chain.size() < 100);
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
    const QSize templateSize(qt::DluToPixelsX(units, qt::kMainDialogWidthDlu),
                             qt::DluToPixelsY(units, qt::kMainDialogHeightDlu));
    EXPECT_EQ(h.Window().minimumSize(), templateSize);
    h.Window().resize(templateSize / 2);
    EXPECT_EQ(h.Window().size(), templateSize);
    h.Window().resize(templateSize + QSize(40, 30));
    EXPECT_EQ(h.Window().size(), templateSize + QSize(40, 30));
    EXPECT_TRUE(h.Window().windowFlags() & Qt::Window);
    EXPECT_TRUE(h.Window().windowFlags() & Qt::WindowSystemMenuHint);
}

// The text a control shows and the room it has for it.
int TextRoom(QWidget* w) {
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton option;
        option.initFrom(box);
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
    for (const qt::TemplateControl& c : qt::MainDialogTemplate()) {
        QWidget* w = c.id >= 0 ? h.Control(c.id) : h.Window().StaticText();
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
            EXPECT_LE(button->sizeHint().height(), button->height() + 2) << c.text;
        }
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(h.Window().rect().contains(shown[i]->geometry())) << i;
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                << shown[i]->objectName().toStdString() << " / "
                << shown[j]->objectName().toStdString();
        }
    }
}

} // namespace
} // namespace nimbrel::test
