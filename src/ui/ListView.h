#pragma once
// The view side of the extended list control: what the control asks of the window that shows it.
// A toolkit widget implements this; NullListView serves the headless front end.

#include "app/ColorRef.h"

namespace nimbrel {

struct CellRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

class ListView {
  public:
    virtual ~ListView() = default;
    // Scrolls vertically until the item is visible (fully, unless partialOk).
    virtual bool EnsureItemVisible(int item, bool partialOk) = 0;
    // Label rectangle of a cell in client coordinates; false when it has none.
    virtual bool GetSubItemLabelRect(int item, int subItem, CellRect& rect) = 0;
    virtual int ClientWidth() = 0;
    // Positive dx shows content further right; never moves the list vertically.
    virtual void ScrollHorizontal(int dx) = 0;
    // Number of header items, or -1 when the view has no header.
    virtual int HeaderItemCount() = 0;
    virtual ColorRef TextBackgroundColor() = 0;
    virtual ColorRef TextColor() = 0;
    // The model changed (texts, rows, columns, colours): the view redraws.
    virtual void ContentsChanged() {}
    // One cell's text or colours changed; a view may redraw just that cell.
    virtual void CellChanged(int item, int subItem) {
        (void)item;
        (void)subItem;
        ContentsChanged();
    }
};

// A view without a window: no header, nothing to scroll, window colours white on black.
class NullListView : public ListView {
  public:
    bool EnsureItemVisible(int, bool) override { return true; }
    bool GetSubItemLabelRect(int, int, CellRect&) override { return false; }
    int ClientWidth() override { return 0; }
    void ScrollHorizontal(int) override {}
    int HeaderItemCount() override { return -1; }
    ColorRef TextBackgroundColor() override { return Rgb(255, 255, 255); }
    ColorRef TextColor() override { return Rgb(0, 0, 0); }
};

} // namespace nimbrel
