#pragma once

#include "platform/prompts.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace k7 {

// Prompts for tests: records every box shown; a test may let virtual time pass while a box
// is "open" by setting whileOpen.
class ScriptedPrompts final : public Prompts {
public:
    struct Message {
        QString text;
        QString title;
        PromptIcon icon;
        bool operator==(const Message&) const = default;
    };

    void showMessage(const QString& text, const QString& title, PromptIcon icon) override {
        messages.append({text, title, icon});
        if (whileOpen) {
            whileOpen();
        }
    }

    std::optional<SaveFileChoice> askSaveFile(const SaveFileRequest& request) override {
        saveRequests.append(request);
        if (whileOpen) {
            whileOpen();
        }
        return saveAnswer;
    }

    // Marks the dialog open, lets the test act on it (click its buttons), and closes it if the
    // test left it open.
    void showModal(Form& dialog) override;

    QList<Message> messages;
    QList<SaveFileRequest> saveRequests;
    std::optional<SaveFileChoice> saveAnswer;
    // Runs while any box or dialog is open: a test lets virtual time pass here.
    std::function<void()> whileOpen;
    // Runs while a modal dialog is open, with that dialog's form.
    std::function<void(Form&)> onModal;
};

}  // namespace k7
