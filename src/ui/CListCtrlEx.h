#pragma once
// Report-view list control with a record per item, colours per cell and cell navigation.
// The model lives here; the window that shows it is reached through ListView.

#include "ui/ListView.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// List-view item description mask bits, styles and custom-draw codes.
inline constexpr std::uint32_t LVIF_TEXT = 0x0001;
inline constexpr std::uint32_t LVIF_PARAM = 0x0004;
inline constexpr std::uint32_t LVS_REPORT = 0x0001;
inline constexpr std::uint32_t LVS_EX_GRIDLINES = 0x0001;
inline constexpr std::uint32_t LVS_EX_FULLROWSELECT = 0x0020;
inline constexpr std::uint32_t LVS_EX_FLATSB = 0x0100;
inline constexpr int LVCFMT_LEFT = 0;
inline constexpr int LVCFMT_RIGHT = 1;
inline constexpr int LVCFMT_CENTER = 2;
inline constexpr std::uint32_t CDDS_PREPAINT = 0x00000001;
inline constexpr std::uint32_t CDDS_ITEMPREPAINT = 0x00010001;
inline constexpr std::uint32_t CDDS_SUBITEM = 0x00020000;
inline constexpr std::uint32_t CDDS_SUBITEMPREPAINT = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
inline constexpr std::uint32_t CDRF_DODEFAULT = 0x00;
inline constexpr std::uint32_t CDRF_NEWFONT = 0x02;
inline constexpr std::uint32_t CDRF_NOTIFYITEMDRAW = 0x20;
inline constexpr int VK_TAB = 0x09;

struct CellInfo {
    ColorRef background = kColorNotSet;
    ColorRef textColor = kColorNotSet;
    int subItem = 0;
};

struct ItemData {
    virtual ~ItemData() = default;
    std::uint32_t userValue = 0;
    std::vector<std::unique_ptr<CellInfo>> cells; // creation order
};

// What the caller hands to InsertItem.
struct ListItemDesc {
    std::uint32_t mask = 0;
    int item = 0;
    int subItem = 0;
    std::string text;
    std::uintptr_t lParam = 0;
};

struct ListColumn {
    std::string header;
    int width = 0;
    int format = LVCFMT_LEFT;
};

// The answer to one custom-draw stage.
struct CustomDrawResult {
    std::uint32_t result = CDRF_DODEFAULT;
    bool handled = false;
    ColorRef background = kColorNotSet; // colours to paint with (the incoming ones if unchanged)
    ColorRef textColor = kColorNotSet;
};

class CListCtrlEx {
  public:
    CListCtrlEx();
    ~CListCtrlEx();
    CListCtrlEx(const CListCtrlEx&) = delete;
    CListCtrlEx& operator=(const CListCtrlEx&) = delete;

    // Attaching to the window: defaults from the view's colours, full-row select only,
    // report style. A null view detaches (the control then runs on a NullListView).
    void PreSubclassWindow(ListView* view);
    ListView& View() { return *view_; }

    // Records and cells.
    int InsertItem(const ListItemDesc& desc);
    bool SetItemUserData(int item, std::uint32_t value);
    bool DeleteAllItemData();
    int GetColumnCount();
    CellInfo* FindCellInfo(int item, int subItem);
    const CellInfo* FindCellInfo(int item, int subItem) const;
    bool EnsureCellInfo(int item, int subItem);
    bool EnsureCellVisible(int item, int subItem);
    // How far the list is scrolled sideways, in pixels, as the first cell's place gives it; 0
    // without rows.
    int HorizontalScrollPosition();
    // Scrolls sideways back to a position HorizontalScrollPosition gave.
    void SetHorizontalScrollPosition(int position);
    ItemData* GetItemDataRecord(int item) const;
    std::size_t ItemDataCount() const { return registry_.size(); }

    // Plain list-view operations.
    int InsertColumn(int index, std::string_view header, int format, int width);
    int ColumnCountInModel() const { return static_cast<int>(columns_.size()); }
    const ListColumn* GetColumn(int index) const;
    int GetItemCount() const { return static_cast<int>(items_.size()); }
    bool DeleteAllItems();
    bool SetItemText(int item, int subItem, std::string_view text);
    std::string GetItemText(int item, int subItem) const;
    std::uint32_t GetExtendedStyle() const { return extendedStyle_; }
    std::uint32_t SetExtendedStyle(std::uint32_t style);
    std::uint32_t GetStyle() const { return style_; }
    void ModifyStyle(std::uint32_t remove, std::uint32_t add);
    ColorRef DefaultBackground() const { return defaultBackground_; }
    ColorRef DefaultTextColor() const { return defaultText_; }

    // Custom drawing: the colours of one stage; incoming colours are what the view would use.
    CustomDrawResult OnCustomDraw(std::uint32_t stage, int item, int subItem,
                                  ColorRef incomingBackground, ColorRef incomingText) const;
    // A double-click on a cell; -1 indexes mean "no cell".
    void OnDoubleClick(int item, int subItem);
    // Header clicks change nothing; result 0.
    int OnColumnClick(int) { return 0; }
    // Key-down filter. Returns true when the key is consumed here.
    bool PreTranslateKeyDown(int key, bool ctrlHeld, bool shiftHeld);
    int NavigationItem() const { return navItem_; }
    int NavigationSubItem() const { return navSubItem_; }

  private:
    struct Row {
        std::vector<std::string> texts;
        ItemData* data = nullptr; // the list-view item value
    };
    ItemData* AttachNewItemData(int item, std::uint32_t value);
    bool ValidItem(int item) const { return item >= 0 && item < GetItemCount(); }
    void Changed() { view_->ContentsChanged(); }

    NullListView nullView_;
    ListView* view_ = &nullView_;
    std::vector<ListColumn> columns_;
    std::vector<Row> items_;
    std::vector<std::unique_ptr<ItemData>> registry_; // creation order
    ColorRef defaultBackground_ = kColorNotSet;
    ColorRef defaultText_ = kColorNotSet;
    std::uint32_t extendedStyle_ = 0;
    std::uint32_t style_ = 0;
    int navItem_ = -1;
    int navSubItem_ = -1;
};

} // namespace nimbrel
