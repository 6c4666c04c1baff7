/*
 * Puts the operator prompts on screen as blocking Qt dialogs, each parented to the window that
 * owner() finds. Forms go through showModal, which looks up a factory by the form's object name,
 * so registerDialog has to run before that form is shown; a name with no factory ends in a message
 * box. While a dialog is up its own event loop runs, so timers and other handlers can fire before
 * the call returns.
 */
#include "app/views/qt_prompts.h"

#include "forms/form.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace k7 {

namespace {

QMessageBox::Icon boxIcon(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::Information:
            return QMessageBox::Information;
        case PromptIcon::Exclamation:
            return QMessageBox::Warning;
        case PromptIcon::Critical:
            return QMessageBox::Critical;
        case PromptIcon::Question:
            return QMessageBox::Question;
        case PromptIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

void QtPrompts::registerDialog(const QString& formName, DialogFactory factory) {
    dialogs_.insert(formName, std::move(factory));
}

QWidget* QtPrompts::owner() const {
    // A modal window comes first: a prompt raised from inside it must be its child, or it could
    // end up behind the window that blocks input.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    if (QWidget* active = QApplication::activeWindow()) {
        return active;
    }
    // Null once the main window is destroyed or if none was set; the prompt then has no parent.
    return mainWindow_;
}

void QtPrompts::showMessage(const QString& text, const QString& title, PromptIcon icon) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(boxIcon(icon), title, shown, QMessageBox::Ok, owner());
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

std::optional<SaveFileChoice> QtPrompts::askSaveFile(const SaveFileRequest& request) {
    const QString filter = QStringLiteral("%1 (%2)").arg(request.filterName, request.filterPattern);
    QFileDialog dialog(owner(), request.title, request.initialFolder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.defaultExtension);
    // The option is worded as a negative, so confirmReplace is inverted.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmReplace);
    dialog.selectNameFilter(filter);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const QString path = dialog.selectedFiles().constFirst();
    return SaveFileChoice{QFileInfo(path).fileName(), QDir::toNativeSeparators(path)};
}

void QtPrompts::showModal(Form& form) {
    const auto factory = dialogs_.constFind(form.objectName());
    if (factory == dialogs_.cend()) {
        // The form is marked closed before the message, so its state does not claim a window that
        // was never built.
        form.setOpen(false);
        showMessage(QStringLiteral("The window %1 is not available in this console.")
                        .arg(form.objectName()),
                    QStringLiteral("Caution"), PromptIcon::Exclamation);
        return;
    }
    // Guarded: the owner may go away (and take the dialog with it) while the dialog is open.
    const QPointer<QDialog> dialog = (*factory)(form, owner());
    dialog->setWindowModality(Qt::ApplicationModal);
    // If the form is closed again by the time setOpen returns, the check below skips the modal
    // loop, which nothing would be left to end.
    form.setOpen(true);
    // The dialog ends when its form closes; quitting the program also ends the modal loop.
    if (form.isOpen()) {
        dialog->exec();
    }
    // Null if the owner already deleted the dialog, and deleting null does nothing.
    delete dialog.data();
}

}  // namespace k7
