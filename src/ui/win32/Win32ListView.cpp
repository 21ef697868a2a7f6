/*
 * Mirrors a list control's model into a real list-view window. ContentsChanged is the way in: it
 * first brings the window's styles into line, then the columns, then the rows, since rebuilding
 * columns empties the list and leaves the rows to be filled again. shown_ remembers the texts
 * already sent, so an unchanged cell costs no window message. Painting runs the other way:
 * OnCustomDraw asks the control for colours, passes them to the window and records them in drawn_
 * for LastDrawn.
 */
#include "ui/win32/Win32ListView.h"

#include "platform/windows/WideText.h"

#include <algorithm>

#include "ui/win32/WinApi.h"

namespace nimbrel::win32 {

using windows_platform::Utf8ToWide;

// The flag goes up before the control learns of this view, because ContentsChanged does nothing
// while it is down. The control is held by reference and must outlive the view, whose destructor
// still calls it.
Win32ListView::Win32ListView(HWND list, CListCtrlEx& control) : list_(list), control_(control) {
    attached_ = true;
    control_.PreSubclassWindow(this);
}

Win32ListView::~Win32ListView() {
    // Lowered first, so a ContentsChanged call made while the control lets go of the view returns
    // without touching the window.
    attached_ = false;
    control_.PreSubclassWindow(nullptr);
}

bool Win32ListView::EnsureItemVisible(int item, bool partialOk) {
    return ListView_EnsureVisible(list_, item, partialOk ? TRUE : FALSE) != FALSE;
}

// On failure rect keeps the caller's values; it is written only after the window has answered.
bool Win32ListView::GetSubItemLabelRect(int item, int subItem, CellRect& rect) {
    RECT r{};
    if (!ListView_GetSubItemRect(list_, item, subItem, LVIR_LABEL, &r)) {
        return false;
    }
    rect = CellRect{r.left, r.top, r.right, r.bottom};
    return true;
}

int Win32ListView::ClientWidth() {
    RECT r{};
    GetClientRect(list_, &r);
    return r.right - r.left;
}

void Win32ListView::ScrollHorizontal(int dx) {
    ListView_Scroll(list_, dx, 0);
}

int Win32ListView::HeaderItemCount() {
    const HWND header = ListView_GetHeader(list_);
    // -1 tells a list without a header window from a header with zero columns.
    return header != nullptr ? Header_GetItemCount(header) : -1;
}

ColorRef Win32ListView::TextBackgroundColor() {
    return static_cast<ColorRef>(ListView_GetTextBkColor(list_));
}

ColorRef Win32ListView::TextColor() {
    return static_cast<ColorRef>(ListView_GetTextColor(list_));
}

void Win32ListView::ContentsChanged() {
    if (!attached_) {
        return;
    }
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(list_, GWL_STYLE));
    // The view type is a two-bit field, not a set of flags, so it is cleared before LVS_REPORT
    // goes in. Or-ing 0x1 into LVS_SMALLICON (0x2) would give 0x3, which is LVS_LIST.
    if ((control_.GetStyle() & LVS_REPORT) != 0 && (style & LVS_TYPEMASK) != LVS_REPORT) {
        SetWindowLongPtrW(list_, GWL_STYLE, (style & ~LVS_TYPEMASK) | LVS_REPORT);
    }
    const DWORD ex = control_.GetExtendedStyle();
    if (ListView_GetExtendedListViewStyle(list_) != ex) {
        ListView_SetExtendedListViewStyleEx(list_, 0, ex); // mask 0: exactly these styles
    }
    SyncColumns();
    SyncRows();
    // Colour records change without a text change: paint again.
    InvalidateRect(list_, nullptr, FALSE);
}

void Win32ListView::SyncColumns() {
    const int inModel = control_.ColumnCountInModel();
    // Only the counts are compared. A list without a header gives -1, which differs from any model
    // count, so the delete loop is skipped and the columns are inserted.
    if (HeaderItemCount() == inModel) {
        return;
    }
    while (HeaderItemCount() > 0) {
        ListView_DeleteColumn(list_, 0);
    }
    for (int c = 0; c < inModel; ++c) {
        const ListColumn* column = control_.GetColumn(c);
        std::wstring title = Utf8ToWide(column->header);
        LVCOLUMNW lvc{};
        lvc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        lvc.fmt = column->format;
        lvc.cx = column->width;
        lvc.pszText = title.data();
        lvc.iSubItem = c;
        SendMessageW(list_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c),
                     reinterpret_cast<LPARAM>(&lvc));
    }
    // Forgetting the sent texts together with the rows makes SyncRows see a size mismatch and
    // insert the rows again under the new columns.
    shown_.clear();
    ListView_DeleteAllItems(list_);
}

void Win32ListView::SyncRows() {
    const int rows = control_.GetItemCount();
    // At least one column is handled, so a row's first text is sent even when the model has no
    // columns.
    const int columns = std::max(control_.ColumnCountInModel(), 1);
    // Either count being off forces a full refill: the window may have lost its rows, or shown_
    // may have been cleared. Recorded colours go too, as they belong to the old rows.
    if (ListView_GetItemCount(list_) != rows || static_cast<int>(shown_.size()) != rows) {
        ListView_DeleteAllItems(list_);
        shown_.assign(static_cast<std::size_t>(rows), {});
        drawn_.clear();
        for (int i = 0; i < rows; ++i) {
            LVITEMW item{};
            item.mask = LVIF_TEXT | LVIF_PARAM;
            item.iItem = i;
            item.pszText = const_cast<wchar_t*>(L"");
            // The item value points at the row's record, as the control's own list view has it.
            item.lParam = reinterpret_cast<LPARAM>(control_.GetItemDataRecord(i));
            SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
    }
    for (int i = 0; i < rows; ++i) {
        std::vector<std::wstring>& shown = shown_[static_cast<std::size_t>(i)];
        shown.resize(static_cast<std::size_t>(columns));
        // The record pointer is written on each pass, even when no row was added, because the
        // comparison below covers texts only.
        LVITEMW param{};
        param.mask = LVIF_PARAM;
        param.iItem = i;
        param.lParam = reinterpret_cast<LPARAM>(control_.GetItemDataRecord(i));
        SendMessageW(list_, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&param));
        for (int c = 0; c < columns; ++c) {
            std::wstring text = Utf8ToWide(control_.GetItemText(i, c));
            if (text == shown[static_cast<std::size_t>(c)]) {
                continue;
            }
            LVITEMW cell{};
            cell.iSubItem = c;
            cell.pszText = text.data();
            SendMessageW(list_, LVM_SETITEMTEXTW, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(&cell));
            // SendMessageW returns after the window has handled the text, so the buffer can be
            // moved into shown_ now.
            shown[static_cast<std::size_t>(c)] = std::move(text);
        }
    }
}

bool Win32ListView::OnCustomDraw(NMLVCUSTOMDRAW& draw, long long& result) {
    const auto stage = static_cast<std::uint32_t>(draw.nmcd.dwDrawStage);
    const int item = static_cast<int>(draw.nmcd.dwItemSpec);
    const int subItem = draw.iSubItem;
    const CustomDrawResult out =
        control_.OnCustomDraw(stage, item, subItem, static_cast<ColorRef>(draw.clrTextBk),
                              static_cast<ColorRef>(draw.clrText));
    if (!out.handled) {
        return false;
    }
    // Colours are taken over and recorded at the cell stage alone; at other stages the control's
    // answer only sets result, which tells the window how to go on drawing.
    if (stage == CDDS_SUBITEMPREPAINT) {
        draw.clrTextBk = out.background;
        draw.clrText = out.textColor;
        drawn_[{item, subItem}] = DrawnCell{out.background, out.textColor};
    }
    result = static_cast<long long>(out.result);
    return true;
}

// Empty until the cell has been painted, and again after SyncRows has refilled the list.
std::optional<DrawnCell> Win32ListView::LastDrawn(int item, int subItem) const {
    const auto it = drawn_.find({item, subItem});
    if (it == drawn_.end()) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace nimbrel::win32
