// The list control in a window: painting by the colour rule, header clicks, double-click and
// Tab navigation, full-row selection without editing.
#include "QtHarness.h"
#include "ui/qt/CListCtrlExWidget.h"

#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace nimbrel::test {
namespace {

// The widths add up to 795, with left edges at 0, 50, 90, 130, 170, 320, 470 and 540. Lists of 300
// or 400 pixels therefore have to scroll sideways, while the 820 pixel list of the paint test has
// room for column 7 as well.
constexpr int kWidths[8] = {50, 40, 40, 40, 150, 150, 70, 255};
const char* const kTitles[8] = {"H#",      "Bus",      "Dev",      "Fun",
                                "FW ver.", "SPI Name", "Capacity", "Status"};

// A list between two buttons, as in a dialog.
class ListWindow {
  public:
    explicit ListWindow(int rows, QSize listSize = QSize(400, 150)) {
        // Qt's default tab order follows the order in which sibling widgets are created. The Tab
        // test relies on this: creating the list after "after" would send the focus to the wrong
        // button.
        before = new QPushButton("before", &top);
        list = new qt::CListCtrlExWidget(&top);
        after = new QPushButton("after", &top);
        before->setGeometry(0, 0, 80, 24);
        list->setGeometry(QRect(QPoint(0, 30), listSize));
        after->setGeometry(0, 40 + listSize.height(), 80, 24);
        top.resize(listSize.width() + 10, listSize.height() + 80);
        CListCtrlEx& c = list->Control();
        // Or-ing into the current value keeps the extended styles that the control already has.
        c.SetExtendedStyle(c.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
        for (int col = 0; col < 8; ++col) {
            c.InsertColumn(col, kTitles[col], LVCFMT_CENTER, kWidths[col]);
        }
        for (int r = 0; r < rows; ++r) {
            // The text in column 0 is the row number, which the header test reads back to see
            // whether any row moved.
            c.InsertItem({LVIF_TEXT, r, 0, std::to_string(r), 0});
            for (int col = 1; col < 8; ++col) {
                // Appended: GCC 12 at -O3 warns of a false overlap in "literal" + string.
                c.SetItemText(r, col,
                              std::string("r")
                                  .append(std::to_string(r))
                                  .append("c")
                                  .append(std::to_string(col)));
            }
        }
        top.show();
        // The tests take cell positions and send clicks right after construction, so the window
        // has to be exposed and its pending layout events handled first.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
        QtHarness::Settle();
    }
    CListCtrlEx& Control() { return list->Control(); }
    // The whole cell, grid line included.
    QRect CellRect(int row, int column) {
        // These are viewport coordinates and move with the scroll bars: column 4 starts at 170, so
        // at a horizontal scroll of 200 its left edge is -30.
        return QRect(list->columnViewportPosition(column), list->rowViewportPosition(row),
                     list->columnWidth(column), list->rowHeight(row));
    }
    QPoint CellCentre(int row, int column) { return CellRect(row, column).center(); }
    int H() { return list->horizontalScrollBar()->value(); }
    int V() { return list->verticalScrollBar()->value(); }

    // The other widgets are children of this one, which deletes them when it is destroyed, so the
    // raw pointers below need no delete.
    QWidget top;
    QPushButton* before = nullptr;
    qt::CListCtrlExWidget* list = nullptr;
    QPushButton* after = nullptr;
};

TEST(QtList, ColumnsCentredWithTheirWidthsGridAndFullRowSelection) {
    ListWindow w(3);
    ASSERT_EQ(w.list->model()->columnCount(), 8);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(w.list->columnWidth(c), kWidths[c]);
        EXPECT_EQ(w.list->model()->headerData(c, Qt::Horizontal).toString().toStdString(),
                  kTitles[c]);
        EXPECT_EQ(w.list->model()->index(0, c).data(Qt::TextAlignmentRole).toInt(),
                  static_cast<int>(Qt::AlignCenter));
    }
    EXPECT_TRUE(w.list->showGrid());
    EXPECT_EQ(w.list->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The click lands in column 2 of row 1, yet all 8 indexes must end up selected in a single
    // row. That tells full-row selection apart from selecting one cell.
    QTest::mouseClick(w.list->viewport(), Qt::LeftButton, Qt::NoModifier, w.CellCentre(1, 2));
    EXPECT_EQ(w.list->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(w.list->selectionModel()->selectedIndexes().size(), 8);
    EXPECT_FALSE(w.list->model()->flags(w.list->model()->index(1, 2)) & Qt::ItemIsEditable);
}

TEST(QtList, HeaderClicksNeitherReorderRowsNorChangeTheHeader) {
    ListWindow w(4);
    QHeaderView* header = w.list->horizontalHeader();
    // Section 0 comes twice because the rows start in ascending order, so one ascending sort would
    // change nothing visible. A repeated click that flipped the order would show up as 3, 2, 1, 0.
    for (int section : {0, 4, 1, 0}) {
        const int x = header->sectionViewportPosition(section) + 5;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(x, header->height() / 2));
        QTest::mouseDClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                           QPoint(x, header->height() / 2));
    }
    QtHarness::Settle();
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(w.list->model()->index(r, 0).data().toString().toStdString(), std::to_string(r));
    }
    for (int c = 0; c < 8; ++c) {
        // Equal logical and visual indexes mean that no section was dragged elsewhere, and the
        // size check catches a double-click that fits a column to its contents.
        EXPECT_EQ(header->logicalIndex(c), c);
        EXPECT_EQ(header->sectionSize(c), kWidths[c]);
    }
    EXPECT_FALSE(header->isSortIndicatorShown());
    EXPECT_FALSE(w.list->isSortingEnabled());
}

TEST(QtList, CellsPaintWithTheColourRule) {
    ListWindow w(3, QSize(820, 150));
    CListCtrlEx& c = w.Control();
    // The cell's record has to exist before its colours are set, since FindCellInfo can return
    // null, as it does for column 8 in the last test.
    ASSERT_TRUE(c.EnsureCellInfo(0, 7));
    c.FindCellInfo(0, 7)->background = Rgb(128, 255, 255);
    c.FindCellInfo(0, 7)->textColor = Rgb(0, 0, 0);
    ASSERT_TRUE(c.EnsureCellInfo(1, 7));
    c.FindCellInfo(1, 7)->background = Rgb(255, 162, 208);
    ASSERT_TRUE(c.EnsureCellInfo(2, 5));
    c.FindCellInfo(2, 5)->textColor = Rgb(200, 0, 0); // text only: default background
    // The colours were written straight through pointers, so the view is told here that its
    // contents changed before the image is taken.
    c.View().ContentsChanged();
    QtHarness::Settle();
    const QImage image = w.list->viewport()->grab().toImage();
    const QRgb base = w.list->palette().color(QPalette::Base).rgb();
    // Shrinking the cell by 2 pixels on each side leaves out the grid line. The text covers less
    // area than the background, so the most frequent colour is the background.
    EXPECT_EQ(DominantColour(image, w.CellRect(0, 7).adjusted(2, 2, -2, -2)), qRgb(128, 255, 255));
    EXPECT_EQ(DominantColour(image, w.CellRect(1, 7).adjusted(2, 2, -2, -2)), qRgb(255, 162, 208));
    EXPECT_EQ(DominantColour(image, w.CellRect(2, 5).adjusted(2, 2, -2, -2)), base);
    // This cell was given no colours at all and serves as the control for the default background.
    EXPECT_EQ(DominantColour(image, w.CellRect(2, 7).adjusted(2, 2, -2, -2)), base);
    // The text-only cell draws its text in its colour.
    bool redText = false;
    const QRect r = w.CellRect(2, 5);
    for (int y = r.top(); y <= r.bottom() && !redText; ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor px = image.pixelColor(x, y);
            // Smoothed glyph edges blend the text colour with the background, so a range is tested
            // instead of the exact value. A full (200, 0, 0) pixel passes, while white fails on
            // green and blue.
            if (px.red() > 150 && px.green() < 80 && px.blue() < 80) {
                redText = true;
                break;
            }
        }
    }
    EXPECT_TRUE(redText);
}

TEST(QtList, DoubleClickScrollsTheCellIntoViewHorizontallyOnly) {
    ListWindow w(30, QSize(300, 200));
    // Show column 4 (x 170..320) cut at the left: scroll to 200.
    w.list->horizontalScrollBar()->setValue(200);
    // An offset of three rows leaves row 5 in view and is not zero, so an unwanted vertical jump
    // in either direction would change V().
    w.list->verticalScrollBar()->setValue(w.list->rowHeight(0) * 3);
    QtHarness::Settle();
    const int v = w.V();
    // At scroll 200 the cell spans -30 to 119. Both assertions together make sure that it is cut
    // and not wholly hidden, so the click at x 5 hits its visible part.
    ASSERT_LT(w.CellRect(5, 4).left(), 0);
    ASSERT_GT(w.CellRect(5, 4).right(), 0);
    QTest::mouseDClick(w.list->viewport(), Qt::LeftButton, Qt::NoModifier,
                       QPoint(5, w.CellCentre(5, 4).y()));
    QtHarness::Settle();
    EXPECT_EQ(w.CellRect(5, 4).left(), 0);
    EXPECT_EQ(w.V(), v);

    // A cell cut at the right comes in by its overhang.
    const int width = w.list->viewport()->width();
    int cut = -1;
    for (int c = 0; c < 8; ++c) {
        const QRect r = w.CellRect(5, c);
        if (r.left() < width && r.left() + r.width() > width) {
            cut = c;
        }
    }
    ASSERT_GE(cut, 0);
    const QRect before = w.CellRect(5, cut);
    // A cell wider than the viewport could not be brought in whole, and the check of the right
    // edge would then mean nothing.
    ASSERT_LT(before.width(), width);
    // Halfway between the cell's left edge and the viewport's edge is a point in the part that
    // shows.
    QTest::mouseDClick(w.list->viewport(), Qt::LeftButton, Qt::NoModifier,
                       QPoint((before.left() + width) / 2, w.CellCentre(5, cut).y()));
    QtHarness::Settle();
    const QRect after = w.CellRect(5, cut);
    EXPECT_EQ(after.left() + after.width(), width);
    EXPECT_EQ(w.V(), v);
}

TEST(QtList, DoubleClickOnAPartlyHiddenRowBringsTheWholeRowIn) {
    ListWindow w(30, QSize(300, 200));
    const int rowHeight = w.list->rowHeight(0);
    w.list->verticalScrollBar()->setValue(rowHeight / 2); // row 0 cut at the top
    QtHarness::Settle();
    ASSERT_LT(w.CellRect(0, 1).top(), 0);
    // The upper half of row 0 is scrolled away, so y 2 still falls in its visible lower half.
    // Column 1 spans 50 to 90 and is fully in view, which is why H() must stay 0.
    QTest::mouseDClick(w.list->viewport(), Qt::LeftButton, Qt::NoModifier,
                       QPoint(w.CellCentre(0, 1).x(), 2));
    QtHarness::Settle();
    EXPECT_EQ(w.CellRect(0, 1).top(), 0);
    EXPECT_EQ(w.H(), 0);
}

TEST(QtList, TabWalksTheCellsThenLeavesShiftTabBack) {
    ListWindow w(12, QSize(300, 120));
    w.list->setFocus();
    QtHarness::Settle();
    ASSERT_TRUE(w.list->hasFocus());

    // A single key press is sent. The walk through the cells and the move to the next widget both
    // have to happen within it.
    QTest::keyClick(w.list, Qt::Key_Tab);
    QtHarness::Settle();
    EXPECT_TRUE(w.after->hasFocus());
    // The list shows its last cell.
    const QRect last = w.CellRect(11, 7);
    // QRect::right() is left + width - 1, so 1 is added to compare it with a width.
    EXPECT_EQ(last.right() + 1, w.list->viewport()->width());
    EXPECT_LE(last.bottom() + 1, w.list->viewport()->height());
    EXPECT_GT(w.V(), 0);
    // The navigation item ends one past the last row: 12 for rows 0 to 11. Walking back ends at
    // -1, one before the first row.
    EXPECT_EQ(w.Control().NavigationItem(), 12);

    w.list->setFocus();
    QtHarness::Settle();
    // Qt reports Shift+Tab as Key_Backtab. The list is still scrolled to its end here, so reaching
    // (0, 0) proves that the walk back scrolled too.
    QTest::keyClick(w.list, Qt::Key_Backtab, Qt::ShiftModifier);
    QtHarness::Settle();
    EXPECT_TRUE(w.before->hasFocus());
    EXPECT_EQ(w.CellRect(0, 0).topLeft(), QPoint(0, 0));
    EXPECT_EQ(w.H(), 0);
    EXPECT_EQ(w.V(), 0);
    EXPECT_EQ(w.Control().NavigationItem(), -1);
}

TEST(QtList, ColumnCountFollowsTheHeader) {
    ListWindow w(1);
    EXPECT_EQ(w.Control().GetColumnCount(), 8);
    EXPECT_EQ(w.list->HeaderItemCount(), 8);
    // The valid columns are 0 to 7, so 8 is the first index out of range. It must be refused
    // without a record being created.
    EXPECT_FALSE(w.Control().EnsureCellInfo(0, 8));
    EXPECT_EQ(w.Control().FindCellInfo(0, 8), nullptr);
}

} // namespace
} // namespace nimbrel::test
