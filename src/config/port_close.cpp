#include "config/port_close.h"

#include "forms/console.h"
#include "link/serial_port.h"
#include "platform/timers.h"

namespace k7 {

void PortClose::CloseComK7_Click() {
    console_.port().close();
    FakamainForm& form = console_.mainForm();
    form.clearItems(QStringLiteral("ListK71"));
    console_.TimerK7().setEnabled(false);
    form.setQuantitiesToZero();
    for (const QString& button : FakamainForm::disconnectionButtons()) {
        form.setEnabled(button, false);
    }
}

}  // namespace k7
