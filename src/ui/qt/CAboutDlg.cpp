/*
 * Builds a fixed-size modal box with the icon, a plain text line and a default OK button that
 * accepts the dialog, all placed in dialog units measured from the dialog font.
 */
#include "ui/qt/CAboutDlg.h"

#include "ui/qt/AppIcon.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/MainDialogTemplate.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace nimbrel::qt {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setFont(DialogFont());
    setWindowTitle(QString::fromUtf8(kAboutCaption));
    setWindowIcon(AppIcon());
    setModal(true);
    const DialogBaseUnits units = BaseUnitsOf(font());

    icon_ = new QLabel(this);
    const QRect iconRect = DluRect(units, 14, 14, 21, 20);
    icon_->setGeometry(iconRect);
    // The icon stays square and never exceeds 32 pixels or its label: a 37 by 33 label gives 32, a
    // 28 by 25 one gives 25.
    const int side = std::min({32, iconRect.width(), iconRect.height()});
    icon_->setPixmap(AppIcon().pixmap(QSize(side, side)));
    icon_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    text_ = new QLabel(QString::fromUtf8(kAboutText), this);
    text_->setTextFormat(Qt::PlainText);
    text_->setGeometry(DluRect(units, 42, 14, 114, 8));

    ok_ = new QPushButton(QString::fromUtf8(kAboutOkText), this);
    ok_->setGeometry(DluRect(units, 113, 41, 50, 14));
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

    // A modal frame: fixed size, no sizing border.
    setFixedSize(DluToPixelsX(units, kAboutWidthDlu), DluToPixelsY(units, kAboutHeightDlu));
}

} // namespace nimbrel::qt
