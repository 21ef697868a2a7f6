/*
 * Runs message boxes and a file-open dialog modally and turns their results into prompt answers.
 * ShowMessage and ChooseFile each build a dialog on the stack and hand it to Run, which records it
 * in open_ together with the result to close it with. CloseOpenBox, called from within the
 * dialog's event loop, ends it with that result. The free functions first bring filters, paths and
 * icons into Qt's form.
 */
#include "ui/qt/QtPrompter.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>

namespace nimbrel::qt {
namespace {

QString FromText(std::string_view text) {
    // The size is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString DefaultCaption() {
    // The file path can be asked for only once an application object exists.
    if (!QCoreApplication::instance()) {
        return QStringLiteral("nimbrelwin");
    }
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QMessageBox::Icon MessageIconFor(PromptButtons buttons, PromptIcon icon) {
    switch (icon) {
    case PromptIcon::None:
        return QMessageBox::NoIcon;
    case PromptIcon::Information:
        return QMessageBox::Information;
    case PromptIcon::Warning:
        return QMessageBox::Warning;
    case PromptIcon::Question:
        return QMessageBox::Question;
    case PromptIcon::Error:
        return QMessageBox::Critical;
    case PromptIcon::Default:
        break;
    }
    return buttons == PromptButtons::YesNo ? QMessageBox::Question : QMessageBox::Warning;
}

QStringList NameFiltersOf(std::string_view filter) {
    const QStringList parts = FromText(filter).split(QLatin1Char('|'));
    QStringList filters;
    // Parts are read in pairs, and a description without patterns is dropped.
    // "Firmware|*.bin;*.*||" splits into four parts: the first pair gives "Firmware (*.bin *)",
    // the second is empty and ends the loop.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) {
            break; // the "||" that ends the list
        }
        QStringList patterns;
        for (const QString& raw : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString pattern = raw.trimmed();
            patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
        }
        if (patterns.isEmpty()) {
            patterns << QStringLiteral("*");
        }
        filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters;
}

InitialFile SplitInitialName(std::string_view initialName) {
    const QString whole = FromText(initialName);
    // A missing slash gives -1, so the larger index is the last slash of either kind, or -1 when
    // the whole text is a name.
    const qsizetype cut =
        std::max(whole.lastIndexOf(QLatin1Char('\\')), whole.lastIndexOf(QLatin1Char('/')));
    InitialFile out;
    out.directory = cut >= 0 ? whole.left(cut) : QString();
    // For "/a.bin" the text left of the slash is empty, which would lose the root directory.
    if (cut == 0) {
        out.directory = QStringLiteral("/");
    }
    const QString name = whole.mid(cut + 1);
    if (!name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?'))) {
        out.fileName = name;
    }
    return out;
}

void ConfigureOpenDialog(QFileDialog& dialog, std::string_view filter,
                         std::string_view initialName) {
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Keeps the patterns that NameFiltersOf appends in parentheses out of the filter list the user
    // sees.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QString());
    const QStringList filters = NameFiltersOf(filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
    }
    const InitialFile initial = SplitInitialName(initialName);
    // The directory is set first, since a bare file name is looked for in the dialog's current
    // directory.
    if (!initial.directory.isEmpty()) {
        dialog.setDirectory(initial.directory);
    }
    if (!initial.fileName.isEmpty()) {
        dialog.selectFile(initial.fileName);
    }
}

QWidget* QtPrompter::Owner() const {
    // The guarded pointer reads null once the owner is destroyed. A hidden owner counts as none,
    // so the box then stands as a window of its own.
    QWidget* owner = owner_.data();
    return owner && owner->isVisible() ? owner : nullptr;
}

PromptAnswer QtPrompter::ShowMessage(std::string_view text, std::string_view caption,
                                     PromptButtons buttons, PromptIcon icon) {
    QString body = FromText(text);
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QMessageBox::StandardButtons choice =
        buttons == PromptButtons::YesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok;
    QMessageBox box(MessageIconFor(buttons, icon),
                    caption.empty() ? DefaultCaption() : FromText(caption), body, choice, Owner());
    // Otherwise Qt would guess the format, and a text with angle brackets could be rendered as
    // markup.
    box.setTextFormat(Qt::PlainText);
    if (buttons == PromptButtons::YesNo) {
        // Enter answers Yes, while Escape and the close button answer No.
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    }
    const int answer =
        Run(box, buttons == PromptButtons::YesNo ? QMessageBox::No : QMessageBox::Ok);
    if (buttons == PromptButtons::YesNo) {
        // The closing result handed to Run is a button value too, so a box closed by CloseOpenBox
        // passes through this same mapping.
        return answer == QMessageBox::Yes ? PromptAnswer::Yes : PromptAnswer::No;
    }
    return PromptAnswer::Ok;
}

std::optional<std::string> QtPrompter::ChooseFile(std::string_view filter,
                                                  std::string_view initialName) {
    QFileDialog dialog(Owner(), QStringLiteral("Open"));
    ConfigureOpenDialog(dialog, filter, initialName);
    if (Run(dialog, QDialog::Rejected) != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return chosen.front().toStdString();
}

int QtPrompter::Run(QDialog& dialog, int closeResult) {
    // Both fields must be set before exec, whose nested event loop can call CloseOpenBox. The
    // pointer is cleared afterwards because the dialog belongs to the caller.
    open_ = &dialog;
    closeResult_ = closeResult;
    const int result = dialog.exec();
    open_ = nullptr;
    return result;
}

void QtPrompter::CloseOpenBox() {
    if (QDialog* dialog = open_.data()) {
        // done() only makes exec's loop end; the waiting ShowMessage or ChooseFile returns after
        // this call has unwound to that loop.
        dialog->done(closeResult_);
    }
}

} // namespace nimbrel::qt
