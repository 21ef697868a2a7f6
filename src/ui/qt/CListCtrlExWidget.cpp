/*
 * Shows the records of a CListCtrlEx in a table view and carries out what that control asks of its
 * window. Changes arrive through ContentsChanged and CellChanged, which pass them to the model,
 * while Tab and double-clicks go the other way, to the control. Qt's own automatic scrolling is
 * off, so the view moves through EnsureItemVisible, ScrollHorizontal or the scroll bars.
 */
#include "ui/qt/CListCtrlExWidget.h"

#include "ui/qt/ListCtrlModel.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace nimbrel::qt {

CListCtrlExWidget::CListCtrlExWidget(QWidget* parent) : QTableView(parent) {
    model_ = new ListCtrlModel(control_, this);
    setModel(model_);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setTabKeyNavigation(false);
    setAutoScroll(false); // only the control's own rules scroll
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(0);
    control_.PreSubclassWindow(this);
}

// Both links are cut here because control_ is destroyed before the QObject base deletes the model,
// its child. Without this the view would still hold a model whose control is gone.
CListCtrlExWidget::~CListCtrlExWidget() {
    control_.PreSubclassWindow(nullptr);
    setModel(nullptr);
}

// Runs again after each full refresh, so a changed extended style takes effect with the next
// ContentsChanged.
void CListCtrlExWidget::ApplyStyles() {
    const std::uint32_t ex = control_.GetExtendedStyle();
    setShowGrid((ex & LVS_EX_GRIDLINES) != 0);
    setSelectionBehavior((ex & LVS_EX_FULLROWSELECT) != 0 ? QAbstractItemView::SelectRows
                                                          : QAbstractItemView::SelectItems);
}

void CListCtrlExWidget::ContentsChanged() {
    if (!model_) {
        return;
    }
    // Widths are taken from the control only when the number of columns changes. A refresh that
    // merely alters texts or rows keeps the widths the operator has dragged.
    const int columnsBefore = model_->columnCount();
    if (model_->Refresh() && model_->columnCount() != columnsBefore) {
        for (int c = 0; c < model_->columnCount(); ++c) {
            if (const ListColumn* column = control_.GetColumn(c)) {
                setColumnWidth(c, column->width);
            }
        }
    }
    ApplyStyles();
}

void CListCtrlExWidget::CellChanged(int item, int subItem) {
    // During a run every progress step changes one Status cell: repaint that cell only.
    if (!model_ || !model_->CellChanged(item, subItem)) {
        ContentsChanged();
    }
}

bool CListCtrlExWidget::EnsureItemVisible(int item, bool partialOk) {
    if (item < 0 || item >= model_->rowCount()) {
        return false;
    }
    // Brings the scroll bar range up to date first; with a stale range, setValue would clamp the
    // target and stop short of a newly added row.
    updateGeometries();
    const int top = rowViewportPosition(item);
    const int bottom = top + rowHeight(item);
    const int height = viewport()->height();
    if (partialOk && top < height && bottom > 0) {
        return true;
    }
    QScrollBar* bar = verticalScrollBar();
    if (top < 0) {
        bar->setValue(bar->value() + top);
    } else if (bottom > height) {
        // Scrolls just far enough to show the bottom edge, but not past the top of the row. With a
        // height of 100, a row from 90 to 110 moves by 10; a taller row from 20 to 140 moves by
        // 20, not 40, so its start stays in view.
        bar->setValue(bar->value() + std::min(top, bottom - height));
    }
    return true;
}

bool CListCtrlExWidget::GetSubItemLabelRect(int item, int subItem, CellRect& rect) {
    if (item < 0 || item >= model_->rowCount() || subItem < 0 || subItem >= model_->columnCount()) {
        return false;
    }
    // Positions are relative to the viewport, so a cell scrolled off to the left or top gets
    // negative coordinates.
    rect.left = columnViewportPosition(subItem);
    rect.right = rect.left + columnWidth(subItem);
    rect.top = rowViewportPosition(item);
    rect.bottom = rect.top + rowHeight(item);
    return true;
}

int CListCtrlExWidget::ClientWidth() {
    return viewport()->width();
}

void CListCtrlExWidget::ScrollHorizontal(int dx) {
    updateGeometries();
    QScrollBar* bar = horizontalScrollBar();
    bar->setValue(bar->value() + dx);
}

int CListCtrlExWidget::HeaderItemCount() {
    return horizontalHeader()->count();
}

ColorRef CListCtrlExWidget::TextBackgroundColor() {
    return ToColorRef(palette().color(QPalette::Base));
}

ColorRef CListCtrlExWidget::TextColor() {
    return ToColorRef(palette().color(QPalette::Text));
}

// Tab is caught here because QWidget::event would use it to change focus before keyPressEvent saw
// it. When the control declines the key, the base class handles it; Ctrl+Tab is not offered to the
// control.
bool CListCtrlExWidget::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        const bool ctrl = (key->modifiers() & Qt::ControlModifier) != 0;
        if (tab && !ctrl) {
            const bool back =
                key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier) != 0;
            if (control_.PreTranslateKeyDown(VK_TAB, false, back)) {
                return true;
            }
        }
    }
    return QTableView::event(event); // moves the focus on for Tab
}

void CListCtrlExWidget::keyPressEvent(QKeyEvent* event) {
    const QModelIndex before = currentIndex();
    QTableView::keyPressEvent(event);
    const QModelIndex after = currentIndex();
    // With automatic scrolling off, the base class moves the current cell without showing it, so
    // the row is scrolled into view here, and only if the cell really changed.
    if (after.isValid() && after != before) {
        EnsureItemVisible(after.row(), false);
    }
}

void CListCtrlExWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // A double-click outside the cells is still reported, with -1 for both row and column.
    control_.OnDoubleClick(index.isValid() ? index.row() : -1,
                           index.isValid() ? index.column() : -1);
    QTableView::mouseDoubleClickEvent(event);
}

} // namespace nimbrel::qt
