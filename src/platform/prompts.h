#pragma once

#include <QString>

#include <optional>

namespace k7 {

class Form;

enum class PromptIcon { None, Information, Exclamation, Critical, Question };

// What the save-file dialog is opened with.
struct SaveFileRequest {
    QString title;             // "Save As..."
    QString filterName;        // "Text Files"
    QString filterPattern;     // "*.TXT"
    QString defaultExtension;  // "TXT", added to a name typed without one
    QString initialFolder;     // empty: the dialog's own default
    bool confirmReplace = true;
    bool operator==(const SaveFileRequest&) const = default;
};

// The operator's answer: the bare file name and the full path.
struct SaveFileChoice {
    QString fileName;
    QString fullPath;
};

// Everything the console asks or tells the operator in a modal box. While a modal box is
// open the window's timers keep running; a handler that shows one must expect that.
class Prompts {
public:
    virtual ~Prompts() = default;

    // A modal message box with one OK button.
    virtual void showMessage(const QString& text, const QString& title, PromptIcon icon) = 0;
    // The save-file dialog; nothing when the operator cancels it.
    virtual std::optional<SaveFileChoice> askSaveFile(const SaveFileRequest& request) = 0;
    // Opens a dialog modally and returns when its form is closed (setOpen(false)).
    virtual void showModal(Form& dialog) = 0;
};

}  // namespace k7
