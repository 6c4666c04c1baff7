#include "support/doubles/scripted_prompts.h"

#include "forms/form.h"

namespace k7 {

void ScriptedPrompts::showModal(Form& dialog) {
    dialog.setOpen(true);
    if (whileOpen) {
        whileOpen();
    }
    if (onModal) {
        onModal(dialog);
    }
    dialog.setOpen(false);
}

}  // namespace k7
