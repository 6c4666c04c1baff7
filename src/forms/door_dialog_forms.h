#pragma once

#include "forms/form.h"
#include "forms/initial_controls.h"

#include <QString>

#include <functional>

namespace k7 {

// The card entry ("door") modes as the dispenser reports them with "SI" and takes them with
// "IN": the mode character and the text that both door dialogs show for it.
namespace DoorModes {
// "Prohibit the card in" for '0', and so on; empty for any other byte.
QString meaning(quint8 mode);
}  // namespace DoorModes

// The door status dialog "QuelmK7DoorSiForm": the caption `Label3`, the value `Label1` that
// shows the door mode last read, and `Command1` OK. Built afresh each time it is shown.
class QuelmK7DoorSiForm : public Form {
    Q_OBJECT
public:
    // doorSetting: the door mode last read from the dispenser, 0 for none.
    explicit QuelmK7DoorSiForm(const quint8& doorSetting, QObject* parent = nullptr);

    static const InitialControls& initialControls();

    // Shows the meaning of DoorSetting; a byte that is no known mode leaves Label1 empty.
    void Form_Load();
    // OK unloads the dialog.
    void Command1_Click();

private:
    const quint8& doorSetting_;
};

// The door setting dialog "QuelmK7DoorSetForm": the group `Frame1` with the option buttons
// `Option1` to `Option3` (one per door mode, exactly one selected), `Command1` OK and
// `Command2` Cancel. Built afresh each time it is shown, with `Option2` selected.
class QuelmK7DoorSetForm : public Form {
    Q_OBJECT
public:
    // doorSetting: the door mode last read from the dispenser; doorOptionChoice: where the
    // operator's choice goes, 0 for none.
    QuelmK7DoorSetForm(const quint8& doorSetting, quint8& doorOptionChoice,
                       QObject* parent = nullptr);

    static const InitialControls& initialControls();

    // Forgets any earlier choice and selects the option of DoorSetting; for a byte that is no
    // known mode the selection stays where it was.
    void Form_Load();
    // OK: DoorOptionChoice becomes the mode of the selected option; the dialog unloads.
    void Command1_Click();
    // Cancel: the dialog unloads and DoorOptionChoice stays 0.
    void Command2_Click();

    // A click on an option: selects it and clears the others.
    void select(const QString& option);

private:
    const quint8& doorSetting_;
    quint8& doorOptionChoice_;
};

// Who handles the clicks of the door dialogs: the console wires them in its table of clicks,
// and the door buttons apply that wiring to each dialog they build.
struct DoorDialogClicks {
    std::function<void(QuelmK7DoorSiForm&)> wireStatus;
    std::function<void(QuelmK7DoorSetForm&)> wireSetting;
};

}  // namespace k7
