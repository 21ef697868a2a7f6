#pragma once
// The device list part of a ControlSurface, kept in an extended list control: every front end
// shows its list through one of these, so the cells behave the same everywhere.

#include "app/ControlSurface.h"
#include "ui/CListCtrlEx.h"

namespace nimbrel {

class DeviceListSurface : public ControlSurface {
  public:
    // The list control that holds the device list 1007.
    virtual CListCtrlEx& DeviceList() = 0;
    const CListCtrlEx& DeviceList() const {
        return const_cast<DeviceListSurface*>(this)->DeviceList();
    }

    void SetDeviceColumns(std::span<const DeviceColumn> columns) final;
    void ResetDeviceRows(std::size_t controllers) final;
    void SetDeviceCell(int row, int column, std::string_view text, ColorRef background,
                       ColorRef textColour) final;
    std::string DeviceCellText(int row, int column) const final;
    void EnsureDeviceCellVisible(int row, int column) final;
    int DeviceScrollPosition() final;
    void SetDeviceScrollPosition(int position) final;
};

} // namespace nimbrel
