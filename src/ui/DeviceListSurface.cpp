#include "ui/DeviceListSurface.h"

namespace nimbrel {

void DeviceListSurface::SetDeviceColumns(std::span<const DeviceColumn> columns) {
    CListCtrlEx& list = DeviceList();
    list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT |
                          LVS_EX_FLATSB);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        list.InsertColumn(static_cast<int>(i), columns[i].title, LVCFMT_CENTER, columns[i].width);
    }
}

void DeviceListSurface::ResetDeviceRows(std::size_t controllers) {
    CListCtrlEx& list = DeviceList();
    list.DeleteAllItemData();
    list.DeleteAllItems();
    if (controllers == 0) {
        list.InsertItem(ListItemDesc{.mask = LVIF_TEXT | LVIF_PARAM, .item = 0, .text = "0"});
        return;
    }
    for (std::size_t i = 0; i < controllers; ++i) {
        const int row = list.InsertItem(ListItemDesc{
            .mask = LVIF_TEXT, .item = static_cast<int>(i), .text = std::to_string(i)});
        list.SetItemUserData(row, 0);
    }
}

void DeviceListSurface::SetDeviceCell(int row, int column, std::string_view text,
                                      ColorRef background, ColorRef textColour) {
    CListCtrlEx& list = DeviceList();
    if (column >= 0 && column < list.GetColumnCount() && row >= 0 && row < list.GetItemCount()) {
        list.EnsureCellInfo(row, column);
        if (CellInfo* cell = list.FindCellInfo(row, column)) {
            cell->background = background;
            cell->textColor = textColour;
        }
    }
    // Out-of-range cells still go to the list, which ignores them.
    list.SetItemText(row, column, text);
}

std::string DeviceListSurface::DeviceCellText(int row, int column) const {
    return DeviceList().GetItemText(row, column);
}

void DeviceListSurface::EnsureDeviceCellVisible(int row, int column) {
    DeviceList().EnsureCellVisible(row, column);
}

int DeviceListSurface::DeviceScrollPosition() {
    return DeviceList().HorizontalScrollPosition();
}

void DeviceListSurface::SetDeviceScrollPosition(int position) {
    DeviceList().SetHorizontalScrollPosition(position);
}

} // namespace nimbrel
