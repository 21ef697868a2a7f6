#pragma once
// The headless front end's controls: states kept in memory, the scan notice on standard
// error, and the device list printed as a table at the end.

#include "app/DeviceTable.h"
#include "ui/DeviceListSurface.h"

#include <array>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>

namespace nimbrel {

class TextSurface final : public DeviceListSurface {
  public:
    // notices: where the scan notice and the About text go. progress: where slot progress
    // lines go while a run goes on; none when null.
    explicit TextSurface(std::ostream& notices, std::ostream* progress = nullptr);

    bool IsChecked(int id) const override;
    void SetChecked(int id, bool checked) override;
    bool IsEnabled(int id) const override;
    void SetEnabled(int id, bool enabled) override;
    std::string GetText(int id) const override;
    void SetText(int id, std::string_view text) override;
    void SetWindowTitle(std::string_view title) override { title_ = title; }
    void SetWindowVisible(bool visible) override { visible_ = visible; }
    bool IsWindowVisible() const override { return visible_; }
    bool ShowsWindow() const override { return false; }
    void AddSystemMenuItem(unsigned, std::string_view) override {}
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override { progressPos_ = pos; }
    void SetProgressColor(ColorRef color) override { progressColor_ = color; }
    CListCtrlEx& DeviceList() override { return list_; }
    void BeginScanNotice(std::string_view text, std::string_view caption) override;
    void EndScanNotice() override {}
    void ShowAbout() override;
    void CloseDialog(int result) override { closedWith_ = result; }
    // "Dev 3: Programming 45%": a line at every phase change and every whole percent, never
    // thinned by time, so the lines are the same on every run.
    void ShowSlotProgress(std::size_t slot, const FlashProgress& report) override;
    // "Dev 3: Update SPI flash ROM pass.": the slot's last line.
    void ShowSlotResult(std::size_t slot, std::string_view text) override;

    const std::string& Title() const { return title_; }
    int ProgressLow() const { return progressLow_; }
    int ProgressHigh() const { return progressHigh_; }
    int ProgressPos() const { return progressPos_; }
    ColorRef ProgressColor() const { return progressColor_; }
    int ClosedWith() const { return closedWith_; }

  private:
    struct Control {
        bool checked = false;
        bool enabled = true;
        std::string text;
    };
    const Control* Find(int id) const;

    std::ostream& notices_;
    std::ostream* progress_;
    std::map<int, Control> controls_;
    CListCtrlEx list_;
    std::string title_;
    bool visible_ = true;
    int progressLow_ = 0;
    int progressHigh_ = 100;
    int progressPos_ = 0;
    ColorRef progressColor_ = kColorNotSet;
    int closedWith_ = 0;
};

// The list as a table: a title line, then one line per row; columns padded to their widest
// text and separated by " | ". A cell shaded as a pass or a fail carries " [pass]" or
// " [fail]" after its text.
void PrintDeviceTable(const DeviceTable& table, std::ostream& out);

} // namespace nimbrel
