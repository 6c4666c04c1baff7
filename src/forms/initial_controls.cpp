#include "forms/initial_controls.h"

namespace k7 {

void declareControls(Form& form, const InitialControls& controls) {
    for (const auto& [name, state] : controls) {
        form.declare(name, state);
    }
}

void restoreControls(Form& form, const InitialControls& controls) {
    for (const auto& [name, state] : controls) {
        const ControlState& now = form.control(name);
        if (now.items != state.items || now.itemData != state.itemData) {
            form.setItems(name, state.items, state.itemData);
        }
        form.setText(name, state.text);
        form.setEnabled(name, state.enabled);
        form.setVisible(name, state.visible);
        form.setChecked(name, state.checked);
    }
}

}  // namespace k7
