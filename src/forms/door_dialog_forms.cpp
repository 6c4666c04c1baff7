#include "forms/door_dialog_forms.h"

#include "forms/door_dialog_controls.h"

#include <array>

namespace k7 {

namespace {

struct DoorModeEntry {
    char mode;
    const char* meaning;
    QString option;  // the option button of the door setting dialog
};

// The option captions repeat these texts exactly, the trailing blank of the third included.
const std::array<DoorModeEntry, 3>& doorModes() {
    static const std::array<DoorModeEntry, 3> modes = {{
        {'0', "Prohibit the card in", DoorSetControls::Option1},
        {'1', "Allow the card in and move card to Error Card Bin", DoorSetControls::Option2},
        {'2', "Allow the card in and move card To Expansibility ", DoorSetControls::Option3},
    }};
    return modes;
}

InitialControls buildDoorSiControls() {
    InitialControls c;
    c.append({DoorSiControls::Label3, caption(QStringLiteral("Enter Control Option"))});
    c.append({DoorSiControls::Label1, ControlState{}});
    c.append({DoorSiControls::Command1, caption(QStringLiteral("OK"))});
    return c;
}

InitialControls buildDoorSetControls() {
    InitialControls c;
    c.append({DoorSetControls::Frame1, caption(QStringLiteral("Enter Control\n Option"))});
    for (const DoorModeEntry& entry : doorModes()) {
        ControlState option = caption(QString::fromLatin1(entry.meaning));
        option.checked = entry.mode == '1';
        c.append({entry.option, option});
    }
    c.append({DoorSetControls::Command1, caption(QStringLiteral("OK"))});
    c.append({DoorSetControls::Command2, caption(QStringLiteral("Cancel"))});
    return c;
}

}  // namespace

QString DoorModes::meaning(quint8 mode) {
    for (const DoorModeEntry& entry : doorModes()) {
        if (static_cast<quint8>(entry.mode) == mode) {
            return QString::fromLatin1(entry.meaning);
        }
    }
    return {};
}

QuelmK7DoorSiForm::QuelmK7DoorSiForm(const quint8& doorSetting, QObject* parent)
    : Form(QStringLiteral("QuelmK7DoorSiForm"), parent), doorSetting_(doorSetting) {
    declareControls(*this, initialControls());
}

const InitialControls& QuelmK7DoorSiForm::initialControls() {
    static const InitialControls controls = buildDoorSiControls();
    return controls;
}

void QuelmK7DoorSiForm::Form_Load() {
    setText(DoorSiControls::Label1, DoorModes::meaning(doorSetting_));
}

void QuelmK7DoorSiForm::Command1_Click() {
    setOpen(false);
}

QuelmK7DoorSetForm::QuelmK7DoorSetForm(const quint8& doorSetting, quint8& doorOptionChoice,
                                       QObject* parent)
    : Form(QStringLiteral("QuelmK7DoorSetForm"), parent),
      doorSetting_(doorSetting),
      doorOptionChoice_(doorOptionChoice) {
    declareControls(*this, initialControls());
}

const InitialControls& QuelmK7DoorSetForm::initialControls() {
    static const InitialControls controls = buildDoorSetControls();
    return controls;
}

void QuelmK7DoorSetForm::select(const QString& option) {
    // The chosen one first, so that the form never shows a group without a selection.
    setChecked(option, true);
    for (const DoorModeEntry& entry : doorModes()) {
        if (entry.option != option) {
            setChecked(entry.option, false);
        }
    }
}

void QuelmK7DoorSetForm::Form_Load() {
    doorOptionChoice_ = 0;
    for (const DoorModeEntry& entry : doorModes()) {
        if (static_cast<quint8>(entry.mode) == doorSetting_) {
            select(entry.option);
        }
    }
}

void QuelmK7DoorSetForm::Command1_Click() {
    for (const DoorModeEntry& entry : doorModes()) {
        if (isChecked(entry.option)) {
            doorOptionChoice_ = static_cast<quint8>(entry.mode);
            break;
        }
    }
    setOpen(false);
}

void QuelmK7DoorSetForm::Command2_Click() {
    setOpen(false);
}

}  // namespace k7
