#pragma once
// The controls of the main dialog as the dialog logic sees them, keyed by control ID
// (app/ControlIds.h). A front end renders these states and forwards clicks to CNimbrelDlg.
//
// Conventions every front end keeps:
// - Setters called by the logic never call back into the logic. A front end forwards only what
//   the operator does: a click on a box toggles the box first, then the handler runs and reads
//   the new state; an edit of the path box by the operator runs OnFwPathChanged. When the logic
//   itself puts text into the path box it runs OnFwPathChanged on its own.
// - Unknown IDs are ignored by setters and read as unchecked, disabled and empty.

#include "app/ColorRef.h"
#include "flash/FlashProgress.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel {

// One column of the device list.
struct DeviceColumn {
    std::string title;
    int width = 0;
};

class ControlSurface {
  public:
    virtual ~ControlSurface() = default;

    // Check boxes (1002..1006, Dev boxes).
    virtual bool IsChecked(int id) const = 0;
    virtual void SetChecked(int id, bool checked) = 0;

    // Any control.
    virtual bool IsEnabled(int id) const = 0;
    virtual void SetEnabled(int id, bool enabled) = 0;

    // Edit box 1001 (and button captions, should the logic ever change them).
    virtual std::string GetText(int id) const = 0;
    virtual void SetText(int id, std::string_view text) = 0;

    // The dialog window itself.
    virtual void SetWindowTitle(std::string_view title) = 0;
    virtual void SetWindowVisible(bool visible) = 0;
    virtual bool IsWindowVisible() const = 0;
    // False where there is no window to show a box in (headless): what must be seen at once
    // goes to standard error instead.
    virtual bool ShowsWindow() const { return true; }
    // Separator plus one system-menu item carrying `command`.
    virtual void AddSystemMenuItem(unsigned command, std::string_view text) = 0;

    // Progress bar 1018.
    virtual void SetProgressRange(int low, int high) = 0;
    virtual void SetProgressPos(int pos) = 0;
    virtual void SetProgressColor(ColorRef color) = 0;

    // The device list 1007: gridlines, full-row select, these columns centred, in this order.
    virtual void SetDeviceColumns(std::span<const DeviceColumn> columns) = 0;
    // Drops every row and adds one per listed controller, numbered from 0; without controllers
    // a single row "0".
    virtual void ResetDeviceRows(std::size_t controllers) = 0;
    // A cell's text; its colours too when the cell is inside the list. Cells outside are ignored.
    virtual void SetDeviceCell(int row, int column, std::string_view text, ColorRef background,
                               ColorRef textColour) = 0;
    virtual std::string DeviceCellText(int row, int column) const = 0;
    // Scrolls until the cell is fully visible.
    virtual void EnsureDeviceCellVisible(int row, int column) = 0;
    // How far the list is scrolled sideways, and back to such a place.
    virtual int DeviceScrollPosition() = 0;
    virtual void SetDeviceScrollPosition(int position) = 0;

    // Lets the front end repaint during a long command; it must not deliver operator input.
    virtual void Pump() {}

    // How far the flash work of a slot got, while a run goes on (the Status cell already shows
    // it); for front ends that report progress elsewhere too.
    virtual void ShowSlotProgress(std::size_t /*slot*/, const FlashProgress& /*report*/) {}
    // A slot of the run has ended with `text`, its Status text (also when it failed before any
    // flash work, or was skipped).
    virtual void ShowSlotResult(std::size_t /*slot*/, std::string_view /*text*/) {}

    // The notice shown while start-up scans the bus; it has no owner window and an OK button.
    virtual void BeginScanNotice(std::string_view text, std::string_view caption) = 0;
    // Removes the notice if it is still there; never waits for the operator.
    virtual void EndScanNotice() = 0;

    // The About box (template 100), modal.
    virtual void ShowAbout() = 0;

    // The dialog ended with `result` (kIdOk or kIdCancel); the front end closes its window.
    virtual void CloseDialog(int result) = 0;
};

} // namespace nimbrel
