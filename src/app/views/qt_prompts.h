#pragma once

#include "platform/prompts.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QDialog;

namespace k7 {

// The operator prompts as real windows: message boxes, the save-file dialog, and the modal
// dialogs of the forms, found by the form's object name.
class QtPrompts final : public Prompts {
public:
    // Builds the dialog window that shows a form.
    using DialogFactory = std::function<QDialog*(Form& form, QWidget* parent)>;

    void registerDialog(const QString& formName, DialogFactory factory);
    // The window that owns the prompts when no other window is active.
    void setMainWindow(QWidget* window) { mainWindow_ = window; }

    void showMessage(const QString& text, const QString& title, PromptIcon icon) override;
    std::optional<SaveFileChoice> askSaveFile(const SaveFileRequest& request) override;
    void showModal(Form& dialog) override;

private:
    QWidget* owner() const;

    QHash<QString, DialogFactory> dialogs_;
    QPointer<QWidget> mainWindow_;
};

}  // namespace k7
