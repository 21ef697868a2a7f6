#pragma once
// The device list on the common list view (SysListView32, report view). CListCtrlEx keeps the
// rows, texts, records and colours; this view copies them into the window as they change and
// answers the window's custom-draw requests with the control's colour rule.

#include "ui/CListCtrlEx.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct HWND__;
struct tagNMLVCUSTOMDRAW;

namespace nimbrel::win32 {

// The colours custom drawing gave a cell the last time it was painted.
struct DrawnCell {
    ColorRef background = kColorNotSet;
    ColorRef text = kColorNotSet;
};

class Win32ListView final : public ListView {
  public:
    // Attaches `control` to the list-view window `list`.
    Win32ListView(HWND__* list, CListCtrlEx& control);
    ~Win32ListView() override;
    Win32ListView(const Win32ListView&) = delete;
    Win32ListView& operator=(const Win32ListView&) = delete;

    HWND__* Handle() const { return list_; }

    bool EnsureItemVisible(int item, bool partialOk) override;
    bool GetSubItemLabelRect(int item, int subItem, CellRect& rect) override;
    int ClientWidth() override;
    void ScrollHorizontal(int dx) override;
    int HeaderItemCount() override;
    ColorRef TextBackgroundColor() override;
    ColorRef TextColor() override;
    void ContentsChanged() override;

    // NM_CUSTOMDRAW from the list; true with `result` when the control answers it.
    bool OnCustomDraw(tagNMLVCUSTOMDRAW& draw, long long& result);
    std::optional<DrawnCell> LastDrawn(int item, int subItem) const;

  private:
    void SyncColumns();
    void SyncRows();

    HWND__* list_;
    CListCtrlEx& control_;
    bool attached_ = false;
    std::vector<std::vector<std::wstring>> shown_; // texts put into the window, per row
    std::map<std::pair<int, int>, DrawnCell> drawn_;
};

} // namespace nimbrel::win32
