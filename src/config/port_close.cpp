#include "config/port_close.h"

#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "link/serial_port.h"
#include "platform/timers.h"

namespace k7 {

void PortClose::CloseComK7_Click() {
    context_.port.close();
    FakamainForm& form = context_.main;
    form.clearItems(FakamainControls::ListK71);
    context_.timers.TimerK7.setEnabled(false);
    entries_.CLEARDATAK7_Click();
    for (const QString& button : FakamainForm::disconnectionButtons()) {
        form.setEnabled(button, false);
    }
}

}  // namespace k7
