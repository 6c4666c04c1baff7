#pragma once

#include "forms/form.h"
#include "platform/prompts.h"

#include <QString>

#include <functional>

namespace k7 {

// The prompts of a run without windows: a message box becomes a line of text (its title and
// its lines joined), nothing is ever saved through a dialog, and a modal dialog is worked by
// the program itself while it is "open".
class HeadlessPrompts final : public Prompts {
public:
    explicit HeadlessPrompts(std::function<void(const QString&)> tellLine = {})
        : tell(std::move(tellLine)) {}

    void showMessage(const QString& text, const QString& title, PromptIcon /*icon*/) override {
        QString oneLine = text;
        oneLine.replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
        oneLine.replace(QLatin1Char('\n'), QStringLiteral(" / "));
        if (tell) {
            tell(title.isEmpty() ? oneLine : title + QStringLiteral(": ") + oneLine);
        }
    }

    std::optional<SaveFileChoice> askSaveFile(const SaveFileRequest& /*request*/) override {
        return std::nullopt;
    }

    void showModal(Form& dialog) override {
        dialog.setOpen(true);
        if (onModal) {
            onModal(dialog);
        }
        dialog.setOpen(false);
    }

    // Works the dialog while it is open: fills it in and clicks its buttons.
    std::function<void(Form&)> onModal;
    // Where the lines of the message boxes go.
    std::function<void(const QString&)> tell;
};

}  // namespace k7
