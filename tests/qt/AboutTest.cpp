// The About box from the window menu: caption, icon, texts, and glyphs that really render.
#include "QtHarness.h"
#include "ui/qt/CAboutDlg.h"

#include <QGlyphRun>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRawFont>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

namespace nimbrel::test {
namespace {

// Characters of `text` that `font` (with its fallbacks) would draw as a missing-glyph box.
QString MissingGlyphs(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    QString missing;
    for (const QGlyphRun& run : runs) {
        for (quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0) {
                missing += QStringLiteral("<notdef>");
            }
        }
    }
    for (const QChar c : text) {
        if (c.isSpace()) {
            continue;
        }
        bool found = false;
        for (const QGlyphRun& run : runs) {
            found = found || run.rawFont().supportsCharacter(c);
        }
        if (!found) {
            missing += c;
        }
    }
    return missing;
}

// The same label with every non-Latin character swapped for an unassigned code point, which
// no font draws: what the label would look like if its glyphs were missing.
QImage GrabWithoutGlyphs(QLabel* label) {
    QString text = label->text();
    for (QChar& c : text) {
        if (c.unicode() > 0x7F) {
            c = QChar(0x0378);
        }
    }
    QLabel copy(text);
    copy.setFont(label->font());
    copy.setTextFormat(Qt::PlainText);
    copy.resize(label->size());
    return copy.grab().toImage();
}

void CheckAboutBox(qt::CAboutDlg* about) {
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), QString::fromUtf8("關於 NimbrelWin"));
    EXPECT_EQ(about->TextLabel()->text(), QString::fromUtf8("NimbrelWin, 1.0 版"));
    EXPECT_EQ(about->OkButton()->text(), QString::fromUtf8("確定"));
    EXPECT_TRUE(about->OkButton()->isDefault());
    ASSERT_FALSE(about->IconLabel()->pixmap().isNull());
    EXPECT_EQ(about->minimumSize(), about->maximumSize()); // modal frame, no sizing
    for (const QString& text :
         {about->windowTitle(), about->TextLabel()->text(), about->OkButton()->text()}) {
        EXPECT_EQ(MissingGlyphs(text, about->font()).toStdString(), "") << text.toStdString();
    }
    const QImage shown = about->TextLabel()->grab().toImage();
    EXPECT_NE(shown, GrabWithoutGlyphs(about->TextLabel()));
    // The label's text is drawn at all: it differs from an empty label.
    QLabel blank;
    blank.setFont(about->TextLabel()->font());
    blank.resize(about->TextLabel()->size());
    EXPECT_NE(shown, blank.grab().toImage());
}

TEST(QtAbout, WindowMenuItemOpensTheAboutBox) {
    QtHarness h;
    h.StartUp();
    std::unique_ptr<QMenu> menu = h.Window().CreateSystemMenu();
    QAction* about = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text() == QString::fromUtf8("關於 NimbrelWin(&A)...")) {
            about = a;
        }
    }
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(MissingGlyphs(QString::fromUtf8("關於 NimbrelWin"), menu->font()).isEmpty());
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<qt::CAboutDlg*>(QApplication::activeModalWidget());
        seen = box != nullptr;
        CheckAboutBox(box);
        if (box) {
            QTest::mouseClick(box->OkButton(), Qt::LeftButton);
        }
    });
    about->trigger();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(h.Dialog().IsEnded());
}

TEST(QtAbout, LayoutFromDialogUnits) {
    qt::CAboutDlg about;
    const QFontMetrics m(about.font());
    EXPECT_LE(m.horizontalAdvance(about.TextLabel()->text()), about.TextLabel()->width());
    EXPECT_LE(about.OkButton()->geometry().right(), about.width());
    EXPECT_LE(about.OkButton()->geometry().bottom(), about.height());
    EXPECT_FALSE(about.IconLabel()->geometry().intersects(about.TextLabel()->geometry()));
}

} // namespace
} // namespace nimbrel::test
