#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace k7 {

enum class PromptIcon { Information, Exclamation, Critical, Question };

// Everything the console asks or tells the operator in a modal box. While a modal box is
// open the window's timers keep running; a handler that shows one must expect that.
class Prompts {
public:
    virtual ~Prompts() = default;

    // A modal message box with one OK button.
    virtual void showMessage(const QString& text, const QString& title, PromptIcon icon) = 0;
};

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

    QList<Message> messages;
    std::function<void()> whileOpen;
};

}  // namespace k7
