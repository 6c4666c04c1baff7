#include "forms/about_dialog_form.h"

#include "forms/about_dialog_controls.h"

namespace k7 {

AboutDialogForm::AboutDialogForm(QObject* parent) : Form(QStringLiteral("AboutDialog"), parent) {
    declare(AboutDialogControls::Image1);
    declare(AboutDialogControls::Command2, caption(QStringLiteral("Dispenser")));
}

}  // namespace k7
