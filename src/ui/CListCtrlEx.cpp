#include "ui/CListCtrlEx.h"

#include <algorithm>
#include <utility>

namespace nimbrel {

CListCtrlEx::CListCtrlEx() = default;

CListCtrlEx::~CListCtrlEx() = default;

// A null view is replaced by nullView_, so view_ needs no null check elsewhere. The view is not
// owned. Earlier extended style bits are dropped, while LVS_REPORT is added to what style_ holds.
void CListCtrlEx::PreSubclassWindow(ListView* view) {
    view_ = view ? view : &nullView_;
    defaultBackground_ = view_->TextBackgroundColor();
    defaultText_ = view_->TextColor();
    extendedStyle_ = LVS_EX_FULLROWSELECT;
    style_ |= LVS_REPORT;
    Changed();
}

// The row's plain pointer stays good when registry_ grows, because only the unique_ptr moves. The
// index is not checked, so the row must already exist.
ItemData* CListCtrlEx::AttachNewItemData(int item, std::uint32_t value) {
    auto record = std::make_unique<ItemData>();
    record->userValue = value;
    ItemData* raw = record.get();
    registry_.push_back(std::move(record));
    items_[static_cast<std::size_t>(item)].data = raw;
    return raw;
}

int CListCtrlEx::InsertItem(const ListItemDesc& desc) {
    // Only a main item can be inserted; an index past the end appends.
    if (desc.item < 0 || desc.subItem != 0) {
        return -1;
    }
    const int index = std::min(desc.item, GetItemCount());
    Row row;
    row.texts.resize(std::max<std::size_t>(columns_.size(), 1));
    if ((desc.mask & LVIF_TEXT) != 0) {
        row.texts[0] = desc.text;
    }
    items_.insert(items_.begin() + index, std::move(row));
    // The row has to be in items_ by now, because the record is attached by index. Only the low 32
    // bits of lParam are kept.
    AttachNewItemData(index, static_cast<std::uint32_t>(desc.lParam));
    Changed();
    return index;
}

bool CListCtrlEx::SetItemUserData(int item, std::uint32_t value) {
    if (!ValidItem(item)) {
        return false;
    }
    if (ItemData* data = items_[static_cast<std::size_t>(item)].data) {
        data->userValue = value;
    } else {
        AttachNewItemData(item, value);
    }
    return true;
}

bool CListCtrlEx::DeleteAllItemData() {
    // The item values are cleared with the records, so that no row is left pointing at a
    // freed record if the rows are not deleted right after.
    for (Row& row : items_) {
        row.data = nullptr;
    }
    registry_.clear();
    Changed();
    return true;
}

// The view's header count wins; a negative answer falls back to the model. SetItemText goes by the
// model alone.
int CListCtrlEx::GetColumnCount() {
    const int header = view_->HeaderItemCount();
    return header >= 0 ? header : ColumnCountInModel();
}

ItemData* CListCtrlEx::GetItemDataRecord(int item) const {
    return ValidItem(item) ? items_[static_cast<std::size_t>(item)].data : nullptr;
}

const CellInfo* CListCtrlEx::FindCellInfo(int item, int subItem) const {
    const ItemData* data = GetItemDataRecord(item);
    if (!data) {
        return nullptr;
    }
    for (const auto& cell : data->cells) {
        if (cell->subItem == subItem) {
            return cell.get();
        }
    }
    return nullptr;
}

CellInfo* CListCtrlEx::FindCellInfo(int item, int subItem) {
    // as_const picks the const overload; without it this call would recurse into itself. The cast
    // only removes the const added here, as the records are created non-const.
    return const_cast<CellInfo*>(std::as_const(*this).FindCellInfo(item, subItem));
}

// Repeated calls leave one record per cell, and an existing one keeps its colours. A new one
// starts with both colours unset, so it changes no painting until a caller fills it in through
// FindCellInfo.
bool CListCtrlEx::EnsureCellInfo(int item, int subItem) {
    if (!ValidItem(item) || subItem < 0 || subItem >= GetColumnCount()) {
        return false;
    }
    if (FindCellInfo(item, subItem)) {
        return true;
    }
    ItemData* data = items_[static_cast<std::size_t>(item)].data;
    if (!data) {
        data = AttachNewItemData(item, 0);
    }
    auto cell = std::make_unique<CellInfo>();
    cell->subItem = subItem;
    data->cells.push_back(std::move(cell));
    Changed();
    return true;
}

bool CListCtrlEx::EnsureCellVisible(int item, int subItem) {
    if (!ValidItem(item)) {
        return false;
    }
    const bool result = view_->EnsureItemVisible(item, false);
    CellRect rect;
    if (!view_->GetSubItemLabelRect(item, subItem, rect)) {
        return result;
    }
    const int width = view_->ClientWidth();
    if (rect.right > width) {
        // With a client width of 300, a cell at 350 to 450 passes 150 to bring in its right edge;
        // one at 250 to 650 cannot fit, so it passes 250 to line up its left edge.
        view_->ScrollHorizontal(rect.right - rect.left > width ? rect.left : rect.right - width);
    }
    if (rect.left < 0) {
        view_->ScrollHorizontal(rect.left);
    }
    return result;
}

int CListCtrlEx::HorizontalScrollPosition() {
    CellRect rect;
    if (!ValidItem(0) || !view_->GetSubItemLabelRect(0, 0, rect)) {
        return 0;
    }
    return -rect.left;
}

void CListCtrlEx::SetHorizontalScrollPosition(int position) {
    if (const int now = HorizontalScrollPosition(); now != position) {
        view_->ScrollHorizontal(position - now);
    }
}

int CListCtrlEx::InsertColumn(int index, std::string_view header, int format, int width) {
    if (index < 0) {
        return -1;
    }
    const int at = std::min(index, ColumnCountInModel());
    columns_.insert(columns_.begin() + at, ListColumn{std::string(header), width, format});
    for (Row& row : items_) {
        // Texts from the new column onwards shift along with their columns: inserting at 1 turns
        // {a, b, c} into {a, empty, b, c}. Shorter rows are only padded by the resize below.
        if (static_cast<std::size_t>(at) < row.texts.size()) {
            row.texts.insert(row.texts.begin() + at, std::string());
        }
        row.texts.resize(std::max(row.texts.size(), columns_.size()));
    }
    Changed();
    return at;
}

const ListColumn* CListCtrlEx::GetColumn(int index) const {
    if (index < 0 || index >= ColumnCountInModel()) {
        return nullptr;
    }
    return &columns_[static_cast<std::size_t>(index)];
}

// Only the rows go; their records stay in registry_, and in ItemDataCount, until
// DeleteAllItemData.
bool CListCtrlEx::DeleteAllItems() {
    items_.clear();
    Changed();
    return true;
}

bool CListCtrlEx::SetItemText(int item, int subItem, std::string_view text) {
    // The minimum of 1 lets the main text be set before any column exists, matching the slot
    // InsertItem creates.
    if (!ValidItem(item) || subItem < 0 || subItem >= std::max(ColumnCountInModel(), 1)) {
        return false;
    }
    Row& row = items_[static_cast<std::size_t>(item)];
    if (static_cast<std::size_t>(subItem) >= row.texts.size()) {
        row.texts.resize(static_cast<std::size_t>(subItem) + 1);
    }
    row.texts[static_cast<std::size_t>(subItem)] = std::string(text);
    view_->CellChanged(item, subItem);
    return true;
}

std::string CListCtrlEx::GetItemText(int item, int subItem) const {
    if (!ValidItem(item) || subItem < 0) {
        return {};
    }
    const Row& row = items_[static_cast<std::size_t>(item)];
    return static_cast<std::size_t>(subItem) < row.texts.size()
               ? row.texts[static_cast<std::size_t>(subItem)]
               : std::string();
}

std::uint32_t CListCtrlEx::SetExtendedStyle(std::uint32_t style) {
    const std::uint32_t previous = extendedStyle_;
    extendedStyle_ = style;
    Changed();
    return previous;
}

// Removal comes first, so a bit in both masks ends up set.
void CListCtrlEx::ModifyStyle(std::uint32_t remove, std::uint32_t add) {
    style_ = (style_ & ~remove) | add;
    Changed();
}

CustomDrawResult CListCtrlEx::OnCustomDraw(std::uint32_t stage, int item, int subItem,
                                           ColorRef incomingBackground,
                                           ColorRef incomingText) const {
    CustomDrawResult out;
    out.background = incomingBackground;
    out.textColor = incomingText;
    if (stage == CDDS_PREPAINT || stage == CDDS_ITEMPREPAINT) {
        // Asking for further notifications at both outer stages is what makes the sub-item stage
        // arrive, and cell colours are chosen only there.
        out.result = CDRF_NOTIFYITEMDRAW;
        out.handled = true;
        return out;
    }
    if (stage != CDDS_SUBITEMPREPAINT) {
        return out;
    }
    const CellInfo* cell = FindCellInfo(item, subItem);
    if (cell && cell->background == kColorNotSet && cell->textColor == kColorNotSet) {
        cell = nullptr; // a record without colours paints like no record
    }
    const ColorRef cellBackground = cell ? cell->background : kColorNotSet;
    const ColorRef cellText = cell ? cell->textColor : kColorNotSet;
    bool changed = false;
    // Background and text are settled separately: the cell's colour, then the default, then the
    // incoming one. A cell with only a text colour still gets the default background.
    if (cellBackground != kColorNotSet) {
        out.background = cellBackground;
        changed = true;
    } else if (defaultBackground_ != kColorNotSet) {
        out.background = defaultBackground_;
        changed = true;
    }
    if (cellText != kColorNotSet) {
        out.textColor = cellText;
        changed = true;
    } else if (defaultText_ != kColorNotSet) {
        out.textColor = defaultText_;
        changed = true;
    }
    if (changed) {
        out.result = CDRF_NEWFONT;
        out.handled = true;
    }
    return out;
}

void CListCtrlEx::OnDoubleClick(int item, int subItem) {
    if (ValidItem(item) && subItem >= 0 && subItem < GetColumnCount()) {
        EnsureCellVisible(item, subItem);
    }
}

bool CListCtrlEx::PreTranslateKeyDown(int key, bool ctrlHeld, bool shiftHeld) {
    if (key != VK_TAB || ctrlHeld) {
        return false;
    }
    const int n = GetItemCount();
    const int m = GetColumnCount();
    if (n <= 0 || m <= 0) {
        return false;
    }
    const bool forward = !shiftHeld;
    for (;;) {
        const bool valid = navItem_ >= 0 && navItem_ < n && navSubItem_ >= 0 && navSubItem_ < m;
        if (!valid) {
            navItem_ = forward ? 0 : n - 1;
            navSubItem_ = forward ? 0 : m - 1;
        } else {
            // One step along the row, wrapping at its ends: with 3 columns, forward from (0, 2)
            // gives (1, 0) and backward from (1, 0) gives (0, 2).
            navSubItem_ += forward ? 1 : -1;
            if (navSubItem_ < 0 || navSubItem_ >= m) {
                navItem_ += forward ? 1 : -1;
                navSubItem_ = forward ? 0 : m - 1;
            }
        }
        if (navItem_ < 0 || navItem_ >= n) {
            return false; // the dialog moves the focus on
        }
        EnsureCellVisible(navItem_, navSubItem_);
    }
}

} // namespace nimbrel
