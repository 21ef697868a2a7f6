/*
 * Checks CListCtrlEx without a real window: a RecordingListView stands in for the view, the tests
 * call the control directly, then compare its return values, its item records and the requests the
 * view has noted. The control must be attached with PreSubclassWindow first, and it needs columns
 * before cells can be addressed; Build does both for the fixture tests. The colour and scrolling
 * rules run as tables of cases, each with its own view and list.
 */
#include "ui/CListCtrlEx.h"
#include "ui/RecordingListView.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel {
namespace {

using Cell = std::pair<int, int>;

class ListCtrlTest : public ::testing::Test {
  protected:
    // Attaches the list, then adds columns and rows in that order. The ASSERT macros need a void
    // function, and a failure here ends only Build, not the test that called it.
    void Build(int rows, int columns) {
        list.PreSubclassWindow(&view);
        for (int c = 0; c < columns; ++c) {
            ASSERT_EQ(list.InsertColumn(c, "C", LVCFMT_CENTER, 50), c);
        }
        for (int r = 0; r < rows; ++r) {
            ASSERT_EQ(list.InsertItem({LVIF_TEXT, r, 0, "r", 0}), r);
        }
    }
    // Declared before the list so that it is destroyed after it: the list is given a pointer to
    // this view.
    test::RecordingListView view;
    CListCtrlEx list;
};

// Other styles are set before attaching, so the exact comparison shows that attaching replaces
// them instead of adding to them.
TEST_F(ListCtrlTest, AttachReadsViewColoursAndSetsExactlyFullRowSelect) {
    list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FLATSB);
    list.PreSubclassWindow(&view);
    EXPECT_EQ(list.DefaultBackground(), view.background);
    EXPECT_EQ(list.DefaultTextColor(), view.text);
    EXPECT_EQ(list.GetExtendedStyle(), LVS_EX_FULLROWSELECT);
    EXPECT_EQ(list.GetStyle() & LVS_REPORT, LVS_REPORT);
}

// Item and subitem notification requests share one value in the Windows headers, so both stages
// expect the same result.
TEST_F(ListCtrlTest, PaintStagesAskForItemAndSubItemNotifications) {
    Build(1, 1);
    for (std::uint32_t stage : {CDDS_PREPAINT, CDDS_ITEMPREPAINT}) {
        const CustomDrawResult r = list.OnCustomDraw(stage, 0, 0, 1, 2);
        EXPECT_EQ(r.result, CDRF_NOTIFYITEMDRAW);
        EXPECT_TRUE(r.handled);
    }
    // For stages the control does not act on, the incoming colours 1 and 2 must come back
    // untouched.
    for (std::uint32_t stage : {0x00000002u, 0x00010002u, 0x00030002u}) {
        const CustomDrawResult r = list.OnCustomDraw(stage, 0, 0, 1, 2);
        EXPECT_EQ(r.result, CDRF_DODEFAULT);
        EXPECT_FALSE(r.handled);
        EXPECT_EQ(r.background, 1u);
        EXPECT_EQ(r.textColor, 2u);
    }
}

// One row of the colour table. When record is false no cell record is made, and the two cell
// colours are ignored.
struct ColourCase {
    const char* name;
    bool record;
    ColorRef cellBackground;
    ColorRef cellText;
    ColorRef defaultBackground;
    ColorRef defaultText;
    ColorRef wantBackground;
    ColorRef wantText;
    std::uint32_t wantResult;
};

// The incoming, default and cell colours all differ, so a wrong result shows which source it was
// taken from.
constexpr ColorRef kIn1 = Rgb(1, 1, 1);
constexpr ColorRef kIn2 = Rgb(2, 2, 2);
constexpr ColorRef kDefBk = Rgb(200, 200, 200);
constexpr ColorRef kDefTx = Rgb(9, 9, 9);
constexpr ColorRef kPass = Rgb(128, 255, 255);
constexpr ColorRef kBlack = Rgb(0, 0, 0);

// GoogleTest finds this through the argument's namespace and prints the case name in place of raw
// bytes.
void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

class ColourRule : public ::testing::TestWithParam<ColourCase> {};

// Each colour is resolved by itself: the cell's own, else the default read from the view, else the
// incoming one. The view's colours are set before PreSubclassWindow because that is when they are
// read.
TEST_P(ColourRule, SubItemStageResolvesCellThenDefaults) {
    const ColourCase& c = GetParam();
    test::RecordingListView view;
    view.background = c.defaultBackground;
    view.text = c.defaultText;
    CListCtrlEx list;
    list.PreSubclassWindow(&view);
    list.InsertColumn(0, "A", LVCFMT_CENTER, 10);
    list.InsertColumn(1, "B", LVCFMT_CENTER, 10);
    ASSERT_EQ(list.InsertItem({LVIF_TEXT, 0, 0, "x", 0}), 0);
    if (c.record) {
        // The record has to exist before FindCellInfo can return it; a cell without one gives
        // null.
        ASSERT_TRUE(list.EnsureCellInfo(0, 1));
        list.FindCellInfo(0, 1)->background = c.cellBackground;
        list.FindCellInfo(0, 1)->textColor = c.cellText;
    }
    const CustomDrawResult r = list.OnCustomDraw(CDDS_SUBITEMPREPAINT, 0, 1, kIn1, kIn2);
    EXPECT_EQ(r.background, c.wantBackground);
    EXPECT_EQ(r.textColor, c.wantText);
    EXPECT_EQ(r.result, c.wantResult);
    EXPECT_EQ(r.handled, c.wantResult == CDRF_NEWFONT);
}

// In the last case the background has neither cell colour nor default and stays kIn1, while the
// text becomes kBlack; one resolved colour is enough for CDRF_NEWFONT. With nothing resolved the
// result is CDRF_DODEFAULT and both incoming colours stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourRule,
    ::testing::Values(
        ColourCase{"BothSet", true, kPass, kBlack, kDefBk, kDefTx, kPass, kBlack, CDRF_NEWFONT},
        ColourCase{"TextOnlyGetsDefaultBackground", true, kColorNotSet, kBlack, kDefBk, kDefTx,
                   kDefBk, kBlack, CDRF_NEWFONT},
        ColourCase{"BackgroundOnlyGetsDefaultText", true, kPass, kColorNotSet, kDefBk, kDefTx,
                   kPass, kDefTx, CDRF_NEWFONT},
        ColourCase{"NoRecordUsesDefaults", false, 0, 0, kDefBk, kDefTx, kDefBk, kDefTx,
                   CDRF_NEWFONT},
        ColourCase{"EmptyRecordUsesDefaults", true, kColorNotSet, kColorNotSet, kDefBk, kDefTx,
                   kDefBk, kDefTx, CDRF_NEWFONT},
        ColourCase{"NothingSetLeavesIncoming", false, 0, 0, kColorNotSet, kColorNotSet, kIn1, kIn2,
                   CDRF_DODEFAULT},
        ColourCase{"TextOnlyWithoutDefaultsKeepsIncomingBackground", true, kColorNotSet, kBlack,
                   kColorNotSet, kColorNotSet, kIn1, kBlack, CDRF_NEWFONT}),
    [](const auto& info) { return std::string(info.param.name); });

// Build attaches the list, so the view colours changed afterwards must not show up; the expected
// values are the ones RecordingListView starts with.
TEST_F(ListCtrlTest, DefaultsAreThoseReadAtAttachNotLater) {
    Build(1, 2);
    view.background = Rgb(1, 2, 3);
    view.text = Rgb(4, 5, 6);
    const CustomDrawResult r = list.OnCustomDraw(CDDS_SUBITEMPREPAINT, 0, 0, kIn1, kIn2);
    EXPECT_EQ(r.background, Rgb(250, 240, 230));
    EXPECT_EQ(r.textColor, Rgb(10, 20, 30));
}

// With two rows and eight columns, valid items are 0 to 1 and valid subitems 0 to 7. A refused
// call must leave no cell record behind.
TEST_F(ListCtrlTest, EnsureCellInfoChecksBoundsAndCreatesOnce) {
    Build(2, 8);
    EXPECT_FALSE(list.EnsureCellInfo(0, 8));
    EXPECT_FALSE(list.EnsureCellInfo(0, -1));
    EXPECT_FALSE(list.EnsureCellInfo(2, 0));
    EXPECT_FALSE(list.EnsureCellInfo(-1, 0));
    EXPECT_EQ(list.FindCellInfo(0, 8), nullptr);
    EXPECT_EQ(list.GetItemDataRecord(0)->cells.size(), 0u);
    EXPECT_EQ(list.ItemDataCount(), 2u);

    // Records stay in order of creation, not of column: 7, then 3. The repeated request for 7
    // finds the existing record and adds none.
    ASSERT_TRUE(list.EnsureCellInfo(1, 7));
    ASSERT_TRUE(list.EnsureCellInfo(1, 3));
    ASSERT_TRUE(list.EnsureCellInfo(1, 7));
    const ItemData* data = list.GetItemDataRecord(1);
    ASSERT_EQ(data->cells.size(), 2u);
    EXPECT_EQ(data->cells[0]->subItem, 7);
    EXPECT_EQ(data->cells[1]->subItem, 3);
    EXPECT_EQ(data->cells[0]->background, kColorNotSet);
    EXPECT_EQ(data->cells[0]->textColor, kColorNotSet);
    EXPECT_EQ(list.FindCellInfo(1, 3), data->cells[1].get());
}

// Deleting the item data leaves the row in place, so the item is still valid and EnsureCellInfo
// has to create the item record before the cell record.
TEST_F(ListCtrlTest, EnsureCellInfoGivesARecordlessItemOneWithValueZero) {
    Build(1, 2);
    list.DeleteAllItemData();
    ASSERT_EQ(list.GetItemDataRecord(0), nullptr);
    EXPECT_EQ(list.FindCellInfo(0, 0), nullptr);
    ASSERT_TRUE(list.EnsureCellInfo(0, 1));
    ASSERT_NE(list.GetItemDataRecord(0), nullptr);
    EXPECT_EQ(list.GetItemDataRecord(0)->userValue, 0u);
    EXPECT_EQ(list.ItemDataCount(), 1u);
}

// A header count of -1 makes the control use its own three columns. Once the view reports 5, the
// next call returns that, so the count is not cached.
TEST_F(ListCtrlTest, ColumnCountComesFromTheHeaderWhenThereIsOne) {
    Build(1, 3);
    EXPECT_EQ(list.GetColumnCount(), 3);
    view.headerCount = 5;
    EXPECT_EQ(list.GetColumnCount(), 5);
}

// The last insertion at 0 moves the others down, giving c, a, b. Each record must move with its
// row, so the values read 7, 0x1234, 0x5678.
TEST_F(ListCtrlTest, InsertItemAttachesCallerValueWhetherOrNotParamMaskIsSet) {
    Build(0, 2);
    EXPECT_EQ(list.InsertItem({LVIF_TEXT | LVIF_PARAM, 0, 0, "a", 0x1234}), 0);
    EXPECT_EQ(list.InsertItem({LVIF_TEXT, 5, 0, "b", 0x5678}), 1); // past the end appends
    EXPECT_EQ(list.InsertItem({LVIF_TEXT, 0, 0, "c", 7}), 0);
    EXPECT_EQ(list.GetItemText(0, 0), "c");
    EXPECT_EQ(list.GetItemText(1, 0), "a");
    EXPECT_EQ(list.GetItemText(2, 0), "b");
    EXPECT_EQ(list.GetItemDataRecord(0)->userValue, 7u);
    EXPECT_EQ(list.GetItemDataRecord(1)->userValue, 0x1234u);
    EXPECT_EQ(list.GetItemDataRecord(2)->userValue, 0x5678u);
    EXPECT_EQ(list.ItemDataCount(), 3u);
}

// A nonzero subitem or a negative index is refused; the count of 1 is the row from Build.
TEST_F(ListCtrlTest, FailedInsertionAttachesNothing) {
    Build(1, 2);
    EXPECT_EQ(list.InsertItem({LVIF_TEXT, 0, 1, "sub", 9}), -1);
    EXPECT_EQ(list.InsertItem({LVIF_TEXT, -1, 0, "neg", 9}), -1);
    EXPECT_EQ(list.GetItemCount(), 1);
    EXPECT_EQ(list.ItemDataCount(), 1u);
}

// Changing the value keeps the same record and its cells. After all records are deleted, setting
// item 1 creates a record for that item alone, hence the count of 1.
TEST_F(ListCtrlTest, SetItemUserDataReplacesOrCreates) {
    Build(2, 2);
    ItemData* first = list.GetItemDataRecord(0);
    ASSERT_TRUE(list.EnsureCellInfo(0, 1));
    EXPECT_TRUE(list.SetItemUserData(0, 42));
    EXPECT_EQ(list.GetItemDataRecord(0), first);
    EXPECT_EQ(first->userValue, 42u);
    EXPECT_NE(list.FindCellInfo(0, 1), nullptr);
    EXPECT_EQ(list.ItemDataCount(), 2u);

    list.DeleteAllItemData();
    EXPECT_TRUE(list.SetItemUserData(1, 5));
    ASSERT_NE(list.GetItemDataRecord(1), nullptr);
    EXPECT_EQ(list.GetItemDataRecord(1)->userValue, 5u);
    EXPECT_TRUE(list.GetItemDataRecord(1)->cells.empty());
    EXPECT_EQ(list.ItemDataCount(), 1u);
    EXPECT_FALSE(list.SetItemUserData(2, 1));
    EXPECT_EQ(list.ItemDataCount(), 1u);
}

TEST_F(ListCtrlTest, DeleteAllItemDataDropsCellsAndKeepsRows) {
    Build(2, 2);
    ASSERT_TRUE(list.EnsureCellInfo(1, 1));
    EXPECT_TRUE(list.DeleteAllItemData());
    EXPECT_EQ(list.ItemDataCount(), 0u);
    EXPECT_EQ(list.FindCellInfo(1, 1), nullptr);
    EXPECT_EQ(list.GetItemCount(), 2);
    EXPECT_TRUE(list.DeleteAllItems());
    EXPECT_EQ(list.GetItemCount(), 0);
}

// Writing outside the rows or columns returns false, and reading there gives an empty text instead
// of failing.
TEST_F(ListCtrlTest, TextsStayInsideColumns) {
    Build(1, 2);
    EXPECT_TRUE(list.SetItemText(0, 1, "one"));
    EXPECT_FALSE(list.SetItemText(0, 2, "x"));
    EXPECT_FALSE(list.SetItemText(1, 0, "x"));
    EXPECT_EQ(list.GetItemText(0, 1), "one");
    EXPECT_EQ(list.GetItemText(0, 2), "");
    EXPECT_EQ(list.GetItemText(3, 0), "");
}

// One scrolling case: where the label lies before any scrolling, how wide the client area is, and
// the horizontal steps expected in order.
struct ScrollCase {
    const char* name;
    CellRect rect;
    int clientWidth;
    std::vector<int> wantScrolls;
};

void PrintTo(const ScrollCase& c, std::ostream* os) {
    *os << c.name;
}

class EnsureVisible : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(EnsureVisible, ScrollsHorizontallyOnly) {
    const ScrollCase& c = GetParam();
    test::RecordingListView view;
    view.clientWidth = c.clientWidth;
    view.rects[{0, 1}] = c.rect;
    CListCtrlEx list;
    list.PreSubclassWindow(&view);
    list.InsertColumn(0, "A", LVCFMT_CENTER, 10);
    list.InsertColumn(1, "B", LVCFMT_CENTER, 10);
    list.InsertItem({LVIF_TEXT, 0, 0, "x", 0});
    EXPECT_TRUE(list.EnsureCellVisible(0, 1));
    ASSERT_EQ(view.ensured.size(), 1u);
    // The row is requested once, with partialOk false, so a partly visible row does not count as
    // visible.
    EXPECT_EQ(view.ensured[0], std::make_pair(0, false));
    EXPECT_EQ(view.scrolls, c.wantScrolls);
}

// A label from 350 to 450 in a width of 400 sticks out by 50 and scrolls by 50. One from 100 to
// 600 sticks out by 200 but scrolls only 100, which brings its left edge to 0. A right edge at
// exactly 400 needs no scroll.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnsureVisible,
    ::testing::Values(ScrollCase{"Inside", {10, 0, 100, 20}, 400, {}},
                      ScrollCase{"PastRightEdge", {350, 0, 450, 20}, 400, {50}},
                      ScrollCase{"WiderThanClient", {100, 0, 600, 20}, 400, {100}},
                      ScrollCase{"PartlyOffLeft", {-30, 0, 70, 20}, 400, {-30}},
                      ScrollCase{"WiderAndOffBothSides", {-50, 0, 500, 20}, 400, {-50, -50}},
                      ScrollCase{"RightEdgeExactlyAtWidth", {300, 0, 400, 20}, 400, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// No rectangle is registered for cell (0, 0), so true here depends on the row request alone. An
// item outside the list is rejected before the view is asked.
TEST_F(ListCtrlTest, EnsureCellVisibleReturnsTheViewResultAndRejectsBadItems) {
    Build(1, 2);
    view.ensureResult = false;
    EXPECT_FALSE(list.EnsureCellVisible(0, 0));
    view.ensureResult = true;
    EXPECT_TRUE(list.EnsureCellVisible(0, 0));
    view.ensured.clear();
    EXPECT_FALSE(list.EnsureCellVisible(1, 0));
    EXPECT_TRUE(view.ensured.empty());
}

// With two rows and two columns, index 2 is already outside. The label query for (1, 1) is the
// sign that the valid click reached the scrolling code.
TEST_F(ListCtrlTest, DoubleClickScrollsOnlyForCellsInsideTheList) {
    Build(2, 2);
    list.OnDoubleClick(-1, 0);
    list.OnDoubleClick(0, 2);
    list.OnDoubleClick(2, 0);
    EXPECT_TRUE(view.ensured.empty());
    list.OnDoubleClick(1, 1);
    ASSERT_EQ(view.labelQueries.size(), 1u);
    EXPECT_EQ(view.labelQueries[0], Cell(1, 1));
}

// Lists the cells row by row, the order expected of Tab; reversed, a 2 by 3 list runs from (1, 2)
// to (0, 0).
std::vector<Cell> AllCells(int rows, int columns, bool forward) {
    std::vector<Cell> cells;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            cells.push_back({r, c});
        }
    }
    if (!forward) {
        std::reverse(cells.begin(), cells.end());
    }
    return cells;
}

// A single call visits all 12 cells and returns false. The position is then 3, one past the last
// row, and the next Tab starts again at the first cell.
TEST_F(ListCtrlTest, TabWalksEveryCellThenLeavesAndRestarts) {
    Build(3, 4);
    EXPECT_FALSE(list.PreTranslateKeyDown(VK_TAB, false, false));
    EXPECT_EQ(view.labelQueries, AllCells(3, 4, true));
    EXPECT_EQ(list.NavigationItem(), 3);

    view.labelQueries.clear();
    EXPECT_FALSE(list.PreTranslateKeyDown(VK_TAB, false, false));
    EXPECT_EQ(view.labelQueries, AllCells(3, 4, true));
}

TEST_F(ListCtrlTest, ShiftTabWalksBackwardsFromTheLastCell) {
    Build(2, 3);
    EXPECT_FALSE(list.PreTranslateKeyDown(VK_TAB, false, true));
    EXPECT_EQ(view.labelQueries, AllCells(2, 3, false));
    // Walking off the front leaves the position at -1, the same as in a list not yet navigated.
    EXPECT_EQ(list.NavigationItem(), -1);

    // After leaving past the end, going back starts again at the last cell.
    view.labelQueries.clear();
    // This forward walk only moves the position past the end; its queries are cleared so that the
    // backward walk is compared alone.
    list.PreTranslateKeyDown(VK_TAB, false, false);
    view.labelQueries.clear();
    list.PreTranslateKeyDown(VK_TAB, false, true);
    EXPECT_EQ(view.labelQueries, AllCells(2, 3, false));
}

// Neither case may ask the view for anything or move the position from -1. The second list has a
// column but no rows, so there is no cell to visit.
TEST_F(ListCtrlTest, OtherKeysCtrlTabAndEmptyListsAreLeftAlone) {
    Build(2, 2);
    EXPECT_FALSE(list.PreTranslateKeyDown(VK_TAB, true, false));
    EXPECT_FALSE(list.PreTranslateKeyDown(0x0D, false, false));
    EXPECT_TRUE(view.labelQueries.empty());
    EXPECT_EQ(list.NavigationItem(), -1);

    CListCtrlEx empty;
    test::RecordingListView emptyView;
    empty.PreSubclassWindow(&emptyView);
    empty.InsertColumn(0, "A", LVCFMT_CENTER, 10);
    EXPECT_FALSE(empty.PreTranslateKeyDown(VK_TAB, false, false));
    EXPECT_TRUE(emptyView.ensured.empty());
    EXPECT_EQ(empty.NavigationItem(), -1);
}

TEST_F(ListCtrlTest, ViewHearsOfChanges) {
    Build(1, 2);
    // Taken after Build, so only notifications caused by the text change count; how many there are
    // is left open.
    const int before = view.changes;
    list.SetItemText(0, 1, "x");
    EXPECT_GT(view.changes, before);
}

} // namespace
} // namespace nimbrel
