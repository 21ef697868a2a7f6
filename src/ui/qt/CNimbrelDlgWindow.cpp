#include "ui/qt/CNimbrelDlgWindow.h"

#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "ui/qt/AppIcon.h"
#include "ui/qt/CAboutDlg.h"
#include "ui/qt/CListCtrlExWidget.h"
#include "ui/qt/ColorProgressBar.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/MainDialogTemplate.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>

namespace nimbrel::qt {
namespace {

QString FromText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Shortcut events are listed beside the key events because mnemonics such as Alt plus a letter
// arrive that way. Paint, timer and close events are not listed and still get through during a
// command.
bool IsOperatorInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

} // namespace

CNimbrelDlgWindow::CNimbrelDlgWindow(QWidget* parent) : QDialog(parent) {
    // A top-level window of its own (shown in the taskbar) with caption, window menu and a
    // sizing border.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    setFont(DialogFont());
    setWindowIcon(AppIcon());
    BuildControls();
    // Installed on the application, so the filter sees events for all its objects, including the
    // native window that receives input before the widgets do. OwnsObject then narrows them to
    // this dialog.
    qApp->installEventFilter(this);
}

CNimbrelDlgWindow::~CNimbrelDlgWindow() {
    qApp->removeEventFilter(this);
    scanNotice_.reset();
}

void CNimbrelDlgWindow::BuildControls() {
    const DialogBaseUnits units = BaseUnitsOf(font());
    resize(DluToPixelsX(units, kMainDialogWidthDlu), DluToPixelsY(units, kMainDialogHeightDlu));
    // The border still sizes the window, but never below the template, where controls vanish.
    setMinimumSize(size());
    QWidget* previous = nullptr;
    for (const TemplateControl& c : MainDialogTemplate()) {
        const QString text = QString::fromStdString(c.text);
        QWidget* widget = nullptr;
        switch (c.kind) {
        case ControlKind::DefaultButton:
        case ControlKind::Button: {
            auto* button = new QPushButton(text, this);
            // An auto-default button with the focus handles Enter itself, so keyPressEvent below
            // gets the key only when the focused control leaves it unhandled.
            button->setAutoDefault(true);
            button->setDefault(c.kind == ControlKind::DefaultButton);
            const int id = c.id;
            connect(button, &QPushButton::clicked, this,
                    [this, id] { RunCommand([this, id] { logic_->OnCommand(id); }); });
            if (id == kIdOk) {
                ok_ = button;
            } else if (id == kIdCancel) {
                cancel_ = button;
            }
            widget = button;
            break;
        }
        case ControlKind::Edit: {
            path_ = new QLineEdit(this);
            // textEdited fires for the operator's typing but not for setText, so SetText can be
            // called from inside a command without starting this handler.
            connect(path_, &QLineEdit::textEdited, this,
                    [this] { RunCommand([this] { logic_->OnFwPathChanged(); }); });
            widget = path_;
            break;
        }
        case ControlKind::Static: {
            auto* label = new QLabel(text, this);
            label->setTextFormat(Qt::PlainText);
            static_ = label;
            widget = label;
            break;
        }
        case ControlKind::CheckBox: {
            auto* box = new QCheckBox(text, this);
            const int id = c.id;
            connect(box, &QCheckBox::clicked, this,
                    [this, id] { RunCommand([this, id] { logic_->OnCommand(id); }); });
            widget = box;
            break;
        }
        case ControlKind::ListView:
            list_ = new CListCtrlExWidget(this);
            widget = list_;
            break;
        case ControlKind::Progress:
            progress_ = new ColorProgressBar(this);
            widget = progress_;
            break;
        }
        widget->setGeometry(DluRect(units, c.x, c.y, c.w, c.h));
        widget->setVisible(c.visible);
        // A control with a negative id is created and placed but not registered, so Control()
        // cannot find it.
        if (c.id >= 0) {
            widget->setObjectName(QStringLiteral("control%1").arg(c.id));
            controls_[c.id] = widget;
        }
        // Chains the focusable controls in template order; the table's order is therefore the Tab
        // order.
        if (widget->focusPolicy() != Qt::NoFocus) {
            if (previous) {
                setTabOrder(previous, widget);
            }
            previous = widget;
        }
    }
}

QWidget* CNimbrelDlgWindow::Control(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

QCheckBox* CNimbrelDlgWindow::CheckBox(int id) const {
    return qobject_cast<QCheckBox*>(Control(id));
}

// Brackets the start-up like a command, so input arriving during OnInitDialog is dropped as well.
void CNimbrelDlgWindow::Initialize() {
    if (!logic_) {
        return;
    }
    BeginBusy();
    logic_->OnInitDialog();
    EndBusy();
}

void CNimbrelDlgWindow::BeginBusy() {
    busy_ = true;
    // Disabling the focused control would hand focus to the next enabled one, DisablePM, where
    // Enter after the run would press it: park focus on the window and give it back later.
    savedFocus_ = focusWidget();
    if (savedFocus_ && savedFocus_ != this) {
        setFocus(Qt::OtherFocusReason);
    }
}

void CNimbrelDlgWindow::RestoreFocus() {
    if (!savedFocus_) {
        return;
    }
    QWidget* target = savedFocus_.data();
    savedFocus_ = nullptr;
    // The command may have disabled or hidden the control, or no control had the focus before.
    // Start takes over in these cases, and if it is unusable too, the focus stays where it is.
    if (target == this || !target->isEnabled() || !target->isVisible()) {
        target = Control(kIdStart);
    }
    if (target && target->isEnabled() && target->isVisible()) {
        target->setFocus(Qt::OtherFocusReason);
    }
}

void CNimbrelDlgWindow::EndBusy() {
    // Input that arrived while the command ran is dropped here, not delivered afterwards.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Cleared only after the queue is drained, or the filter would let the waiting clicks through.
    // It must also be clear before LogicFinished is emitted, since a slot that calls RunCommand
    // would otherwise be ignored.
    busy_ = false;
    RestoreFocus();
    if (logic_ && logic_->IsFinished()) {
        Q_EMIT LogicFinished();
    }
}

// isAncestorOf is true only for widgets inside the same window. A dialog that merely has this one
// as parent, such as the About box, is not owned, so its OK button still works while the command
// that opened it is running.
bool CNimbrelDlgWindow::OwnsObject(QObject* object) const {
    if (auto* widget = qobject_cast<QWidget*>(object)) {
        return widget == this || isAncestorOf(widget);
    }
    if (auto* window = qobject_cast<QWindow*>(object)) {
        return window == windowHandle();
    }
    return false;
}

bool CNimbrelDlgWindow::eventFilter(QObject* watched, QEvent* event) {
    if (busy_ && IsOperatorInput(event->type()) && OwnsObject(watched)) {
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CNimbrelDlgWindow::keyPressEvent(QKeyEvent* event) {
    // Enter on the numeric keypad carries the keypad modifier, so that one is masked out along
    // with Shift. Enter with Ctrl or Alt goes to QDialog.
    const bool plain = (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) == 0;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // The OK button is hidden: Enter reaches it here, as long as it is enabled.
        if (ok_ && ok_->isEnabled()) {
            RunCommand([this] { logic_->OnCommand(kIdOk); });
        }
        // Accepted even when OK is disabled, so that QDialog does not handle the key as well.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event); // Esc ends up in reject()
}

// With logic attached, this does not close the window by itself: the logic decides and closes it
// through CloseDialog. A disabled Cancel button, or a command already running, makes Esc and the
// close box do nothing.
void CNimbrelDlgWindow::reject() {
    // Esc and the close box are the Cancel command.
    if (!logic_) {
        QDialog::reject();
        return;
    }
    if (cancel_ && cancel_->isEnabled()) {
        RunCommand([this] { logic_->OnCommand(kIdCancel); });
    }
}

std::unique_ptr<QMenu> CNimbrelDlgWindow::CreateSystemMenu() {
    auto menu = std::make_unique<QMenu>(this);
    QAction* close = menu->addAction(QStringLiteral("&Close"));
    // Not wrapped in RunCommand, because reject() starts the command itself and a nested one would
    // be ignored.
    connect(close, &QAction::triggered, this, [this] { reject(); });
    for (const auto& [command, text] : systemMenuItems_) {
        menu->addSeparator();
        QAction* action = menu->addAction(text);
        const unsigned id = command;
        connect(action, &QAction::triggered, this,
                [this, id] { RunCommand([this, id] { logic_->OnSysCommand(id); }); });
    }
    return menu;
}

void CNimbrelDlgWindow::contextMenuEvent(QContextMenuEvent* event) {
    // exec() returns only after the menu has closed, so the menu outlives the choice made in it
    // and is deleted at the end of this method.
    std::unique_ptr<QMenu> menu = CreateSystemMenu();
    menu->exec(event->globalPos());
}

bool CNimbrelDlgWindow::IsChecked(int id) const {
    const QCheckBox* box = CheckBox(id);
    return box && box->isChecked();
}

void CNimbrelDlgWindow::SetChecked(int id, bool checked) {
    if (QCheckBox* box = CheckBox(id)) {
        box->setChecked(checked);
    }
}

bool CNimbrelDlgWindow::IsEnabled(int id) const {
    const QWidget* widget = Control(id);
    return widget && widget->isEnabled();
}

void CNimbrelDlgWindow::SetEnabled(int id, bool enabled) {
    if (QWidget* widget = Control(id)) {
        widget->setEnabled(enabled);
    }
}

// Check boxes count as buttons here, so their caption is returned; a label, the list or an unknown
// id gives an empty string.
std::string CNimbrelDlgWindow::GetText(int id) const {
    QWidget* widget = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return edit->text().toStdString();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text().toStdString();
    }
    return {};
}

void CNimbrelDlgWindow::SetText(int id, std::string_view text) {
    QWidget* widget = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(FromText(text)); // no textEdited: the logic runs its own handler
        edit->setCursorPosition(0);    // show the start of a long path
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(FromText(text));
    }
}

void CNimbrelDlgWindow::SetWindowTitle(std::string_view title) {
    setWindowTitle(FromText(title));
}

void CNimbrelDlgWindow::SetWindowVisible(bool visible) {
    // Kept apart from isVisible(), which is also false before the window is first shown and so
    // cannot tell whether hiding was asked for.
    hiddenRequested_ = !visible;
    setVisible(visible);
}

bool CNimbrelDlgWindow::IsWindowVisible() const {
    return isVisible();
}

void CNimbrelDlgWindow::AddSystemMenuItem(unsigned command, std::string_view text) {
    // Only recorded here; the item appears the next time CreateSystemMenu builds the menu.
    systemMenuItems_.emplace_back(command, FromText(text));
}

void CNimbrelDlgWindow::SetProgressRange(int low, int high) {
    progress_->SetRange(low, high);
}

void CNimbrelDlgWindow::SetProgressPos(int pos) {
    progress_->SetPos(pos);
}

void CNimbrelDlgWindow::SetProgressColor(ColorRef color) {
    progress_->SetBarColor(color);
}

CListCtrlEx& CNimbrelDlgWindow::DeviceList() {
    return list_->Control();
}

// Meant to be called from within a command: the filter drops input only while busy_ is set.
void CNimbrelDlgWindow::Pump() {
    // Paint and other window-system events only; the filter drops the operator's input.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CNimbrelDlgWindow::BeginScanNotice(std::string_view text, std::string_view caption) {
    scanNotice_ = std::make_unique<QMessageBox>(QMessageBox::NoIcon, FromText(caption),
                                                FromText(text), QMessageBox::Ok);
    scanNotice_->setTextFormat(Qt::PlainText);
    scanNotice_->setFont(DialogFont());
    scanNotice_->setModal(false);
    scanNotice_->setWindowIcon(AppIcon());
    scanNotice_->show();
    // Let it paint before the scan keeps this thread busy.
    QElapsedTimer waited;
    waited.start();
    // Waits until the notice is exposed, in steps of at most 20 ms and for about half a second in
    // all, so a window that is never exposed cannot hold up the scan. The pointer is tested on
    // each pass because the events handled here may end the notice.
    while (scanNotice_ && scanNotice_->windowHandle() &&
           !scanNotice_->windowHandle()->isExposed() && waited.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    }
    if (scanNotice_) {
        scanNotice_->repaint();
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void CNimbrelDlgWindow::EndScanNotice() {
    if (scanNotice_) {
        scanNotice_->close();
        scanNotice_.reset();
    }
}

void CNimbrelDlgWindow::ShowAbout() {
    CAboutDlg about(isVisible() ? this : nullptr);
    about_ = &about;
    about.exec();
}

void CNimbrelDlgWindow::CloseAboutBox() {
    if (about_) {
        about_->reject();
    }
}

void CNimbrelDlgWindow::CloseDialog(int result) {
    // Set before done(), so code reacting to the dialog's finish already sees Closed() as true.
    // Since -1 means still open, a result of 0 counts as closed.
    closedWith_ = result;
    done(result);
}

} // namespace nimbrel::qt
