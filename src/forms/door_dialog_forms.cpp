#include "forms/door_dialog_forms.h"

#include "forms/main_window_state.h"

#include <array>

namespace k7 {

namespace {

struct DoorModeEntry {
    char mode;
    const char* meaning;
    const char* option;  // the option button of the door setting dialog
};

// The option captions repeat these texts exactly, the trailing blank of the third included.
constexpr std::array<DoorModeEntry, 3> kDoorModes = {{
    {'0', "Prohibit the card in", "Option1"},
    {'1', "Allow the card in and move card to Error Card Bin", "Option2"},
    {'2', "Allow the card in and move card To Expansibility ", "Option3"},
}};

ControlState caption(const QString& text) {
    ControlState state;
    state.text = text;
    return state;
}

InitialControls buildDoorSiControls() {
    InitialControls c;
    c.append({QStringLiteral("Label3"), caption(QStringLiteral("Enter Control Option"))});
    c.append({QStringLiteral("Label1"), ControlState{}});
    c.append({QStringLiteral("Command1"), caption(QStringLiteral("OK"))});
    return c;
}

InitialControls buildDoorSetControls() {
    InitialControls c;
    c.append({QStringLiteral("Frame1"), caption(QStringLiteral("Enter Control\n Option"))});
    for (const DoorModeEntry& entry : kDoorModes) {
        ControlState option = caption(QString::fromLatin1(entry.meaning));
        option.checked = entry.mode == '1';
        c.append({QString::fromLatin1(entry.option), option});
    }
    c.append({QStringLiteral("Command1"), caption(QStringLiteral("OK"))});
    c.append({QStringLiteral("Command2"), caption(QStringLiteral("Cancel"))});
    return c;
}

}  // namespace

QString DoorModes::meaning(quint8 mode) {
    for (const DoorModeEntry& entry : kDoorModes) {
        if (static_cast<quint8>(entry.mode) == mode) {
            return QString::fromLatin1(entry.meaning);
        }
    }
    return {};
}

QuelmK7DoorSiForm::QuelmK7DoorSiForm(ProgramState& program, QObject* parent)
    : Form(QStringLiteral("QuelmK7DoorSiForm"), parent), program_(program) {
    declareControls(*this, initialControls());
}

const InitialControls& QuelmK7DoorSiForm::initialControls() {
    static const InitialControls controls = buildDoorSiControls();
    return controls;
}

void QuelmK7DoorSiForm::Form_Load() {
    setText(QStringLiteral("Label1"), DoorModes::meaning(program_.DoorSetting));
}

void QuelmK7DoorSiForm::Command1_Click() {
    setOpen(false);
}

QuelmK7DoorSetForm::QuelmK7DoorSetForm(ProgramState& program, QObject* parent)
    : Form(QStringLiteral("QuelmK7DoorSetForm"), parent), program_(program) {
    declareControls(*this, initialControls());
}

const InitialControls& QuelmK7DoorSetForm::initialControls() {
    static const InitialControls controls = buildDoorSetControls();
    return controls;
}

void QuelmK7DoorSetForm::select(const QString& option) {
    // The chosen one first, so that the form never shows a group without a selection.
    setChecked(option, true);
    for (const DoorModeEntry& entry : kDoorModes) {
        const QString other = QString::fromLatin1(entry.option);
        if (other != option) {
            setChecked(other, false);
        }
    }
}

void QuelmK7DoorSetForm::Form_Load() {
    program_.DoorOptionChoice = 0;
    for (const DoorModeEntry& entry : kDoorModes) {
        if (static_cast<quint8>(entry.mode) == program_.DoorSetting) {
            select(QString::fromLatin1(entry.option));
        }
    }
}

void QuelmK7DoorSetForm::Command1_Click() {
    for (const DoorModeEntry& entry : kDoorModes) {
        if (isChecked(QString::fromLatin1(entry.option))) {
            program_.DoorOptionChoice = static_cast<quint8>(entry.mode);
            break;
        }
    }
    setOpen(false);
}

void QuelmK7DoorSetForm::Command2_Click() {
    setOpen(false);
}

}  // namespace k7
