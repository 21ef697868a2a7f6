#pragma once
// The extended list control in a window: a report view over its CListCtrlEx records.
// Cells are painted with the custom-draw colour rule; header clicks change nothing; a
// double-click scrolls the cell into view; Tab and Shift+Tab walk the cells.

#include "ui/CListCtrlEx.h"
#include "ui/ListView.h"

#include <QTableView>

namespace nimbrel::qt {

class ListCtrlModel;

class CListCtrlExWidget : public QTableView, public ListView {
    Q_OBJECT
  public:
    explicit CListCtrlExWidget(QWidget* parent = nullptr);
    ~CListCtrlExWidget() override;

    CListCtrlEx& Control() { return control_; }
    const CListCtrlEx& Control() const { return control_; }

    // ListView.
    bool EnsureItemVisible(int item, bool partialOk) override;
    bool GetSubItemLabelRect(int item, int subItem, CellRect& rect) override;
    int ClientWidth() override;
    void ScrollHorizontal(int dx) override;
    int HeaderItemCount() override;
    ColorRef TextBackgroundColor() override;
    ColorRef TextColor() override;
    void ContentsChanged() override;
    void CellChanged(int item, int subItem) override;

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void ApplyStyles();

    CListCtrlEx control_;
    ListCtrlModel* model_ = nullptr;
};

} // namespace nimbrel::qt
