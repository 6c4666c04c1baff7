#include "forms/about_dialog_form.h"

namespace k7 {

AboutDialogForm::AboutDialogForm(QObject* parent) : Form(QStringLiteral("AboutDialog"), parent) {
    declare(QStringLiteral("Image1"));
    ControlState dispenser;
    dispenser.text = QStringLiteral("Dispenser");
    declare(QStringLiteral("Command2"), dispenser);
}

}  // namespace k7
