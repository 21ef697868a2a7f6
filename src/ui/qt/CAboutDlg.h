#pragma once
// The About box (template 100): icon, program name and version, and an OK button.

#include <QDialog>

class QLabel;
class QPushButton;

namespace nimbrel::qt {

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    QLabel* IconLabel() const { return icon_; }
    QLabel* TextLabel() const { return text_; }
    QPushButton* OkButton() const { return ok_; }

  private:
    QLabel* icon_ = nullptr;
    QLabel* text_ = nullptr;
    QPushButton* ok_ = nullptr;
};

} // namespace nimbrel::qt
