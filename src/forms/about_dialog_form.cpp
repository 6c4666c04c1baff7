#include "forms/about_dialog_form.h"

#include "forms/about_dialog_controls.h"

namespace k7 {

AboutDialogForm::AboutDialogForm(QObject* parent) : Form(QStringLiteral("AboutDialog"), parent) {
    declare(AboutDialogControls::Image1);
    ControlState dispenser;
    dispenser.text = QStringLiteral("Dispenser");
    declare(AboutDialogControls::Command2, dispenser);
}

}  // namespace k7
