#pragma once
// The main dialog's window (template 102). It shows the controls that CNimbrelDlg drives
// through the ControlSurface and forwards the operator's clicks to it. While a command runs
// (its long work on a worker thread, the event loop going on) the window repaints and shows
// progress, but the operator's input to it is dropped: no other command can start.

#include "ui/DeviceListSurface.h"
#include "ui/qt/QtWorkRunner.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <utility>
#include <vector>

class QCheckBox;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;

namespace nimbrel {
class CNimbrelDlg;
}

namespace nimbrel::qt {

class CListCtrlExWidget;
class ColorProgressBar;

class CNimbrelDlgWindow : public QDialog, public DeviceListSurface {
    Q_OBJECT
  public:
    explicit CNimbrelDlgWindow(QWidget* parent = nullptr);
    ~CNimbrelDlgWindow() override;

    void AttachLogic(CNimbrelDlg* logic) { logic_ = logic; }
    // What the logic hands its long work to: a worker thread whose messages this window's
    // thread runs, with the event loop going on meanwhile.
    WorkRunner& Runner() { return runner_; }
    // Runs the logic's start-up with the window still hidden.
    void Initialize();
    // Runs one piece of logic as a command: the operator's input to the window is dropped
    // until it returns. Ignored while another command runs.
    template <class F> void RunCommand(F&& command) {
        if (busy_ || !logic_) {
            return;
        }
        BeginBusy();
        std::forward<F>(command)();
        EndBusy();
    }
    bool Busy() const { return busy_; }
    // Closes the About box, if it is open, as its Cancel would.
    void CloseAboutBox();
    bool HiddenRequested() const { return hiddenRequested_; }
    bool Closed() const { return closedWith_ >= 0; }

    QWidget* Control(int id) const;
    CListCtrlExWidget* ListWidget() const { return list_; }
    ColorProgressBar* ProgressBar() const { return progress_; }
    QWidget* StaticText() const { return static_; }
    QMessageBox* ScanNotice() const { return scanNotice_.get(); }
    // The window menu: a close item, then the items the logic added.
    std::unique_ptr<QMenu> CreateSystemMenu();

    // ControlSurface.
    bool IsChecked(int id) const override;
    void SetChecked(int id, bool checked) override;
    bool IsEnabled(int id) const override;
    void SetEnabled(int id, bool enabled) override;
    std::string GetText(int id) const override;
    void SetText(int id, std::string_view text) override;
    void SetWindowTitle(std::string_view title) override;
    void SetWindowVisible(bool visible) override;
    bool IsWindowVisible() const override;
    void AddSystemMenuItem(unsigned command, std::string_view text) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override;
    void SetProgressColor(ColorRef color) override;
    CListCtrlEx& DeviceList() override;
    void Pump() override;
    void BeginScanNotice(std::string_view text, std::string_view caption) override;
    void EndScanNotice() override;
    void ShowAbout() override;
    void CloseDialog(int result) override;

    void reject() override;

  Q_SIGNALS:
    // The logic is done (dialog closed or a quit request pending).
    void LogicFinished();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void BuildControls();
    void BeginBusy();
    void EndBusy();
    // Back to the control that had focus before the command, or Start when that is disabled.
    void RestoreFocus();
    bool OwnsObject(QObject* object) const;
    QCheckBox* CheckBox(int id) const;

    CNimbrelDlg* logic_ = nullptr;
    QtWorkRunner runner_;
    std::map<int, QWidget*> controls_;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLineEdit* path_ = nullptr;
    QWidget* static_ = nullptr;
    CListCtrlExWidget* list_ = nullptr;
    ColorProgressBar* progress_ = nullptr;
    std::vector<std::pair<unsigned, QString>> systemMenuItems_;
    std::unique_ptr<QMessageBox> scanNotice_;
    QPointer<QDialog> about_;
    bool busy_ = false;
    QPointer<QWidget> savedFocus_;
    bool hiddenRequested_ = false;
    int closedWith_ = -1;
};

} // namespace nimbrel::qt
