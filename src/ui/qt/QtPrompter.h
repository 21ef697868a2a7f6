#pragma once
// Message boxes and the file-open dialog in Qt.

#include "platform/Prompter.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QFileDialog;

namespace nimbrel::qt {

// The executable's file name without its extension: the caption of untitled boxes.
QString DefaultCaption();

// Warning for an OK box and question for a Yes/No box unless the call names an icon.
QMessageBox::Icon MessageIconFor(PromptButtons buttons, PromptIcon icon);

// A filter in the "description|patterns|...||" form, as Qt name filters. The pattern "*.*"
// matches every file here, also one without a dot in its name.
QStringList NameFiltersOf(std::string_view filter);
// The initial name "<directory>\<name>" (either slash) split into directory and file name; a
// name with wildcards selects nothing.
struct InitialFile {
    QString directory;
    QString fileName;
};
InitialFile SplitInitialName(std::string_view initialName);
void ConfigureOpenDialog(QFileDialog& dialog, std::string_view filter,
                         std::string_view initialName);

class QtPrompter : public Prompter {
  public:
    explicit QtPrompter(QWidget* owner = nullptr) : owner_(owner) {}
    // Boxes are owned by this window while it is visible.
    void SetOwner(QWidget* owner) { owner_ = owner; }

    PromptAnswer ShowMessage(std::string_view text, std::string_view caption, PromptButtons buttons,
                             PromptIcon icon) override;
    std::optional<std::string> ChooseFile(std::string_view filter,
                                          std::string_view initialName) override;
    // Closes the box or file dialog that is open, if any, as its No, OK or Cancel would.
    void CloseOpenBox();

  private:
    QWidget* Owner() const;
    int Run(QDialog& dialog, int closeResult);
    QPointer<QWidget> owner_;
    QPointer<QDialog> open_;
    int closeResult_ = 0;
};

} // namespace nimbrel::qt
