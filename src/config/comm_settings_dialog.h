#pragma once

#include "context/handler_context.h"
#include "link/serial_port.h"

#include <QString>

#include <optional>
#include <variant>

namespace k7 {

// The handlers of the communication settings dialog: OK opens the port with the chosen
// settings and probes the dispenser; Cancel only hides the dialog.
class CommSettingsDialog {
public:
    CommSettingsDialog(const HandlerContext& context, StatusEvents& events)
        : context_(context), events_(events) {}

    // The port number and settings text the five combo texts stand for.
    struct Choice {
        int portNumber = 1;
        QString settings;  // "9600n81"
    };
    // The combo to blame for the first text that is not in its list, and its message.
    struct Rejection {
        QString combo;
        QString message;
    };
    // Checks the combos in the order port, baud rate, parity, data bits, stop bits.
    static std::variant<Choice, Rejection> mapCombos(const QString& port, const QString& baud,
                                                     const QString& parity, const QString& dataBits,
                                                     const QString& stopBits);

    void Command1_Click();
    void Command2_Click();

    // The probe: an advanced-status request. "ERROR" when the exchange fails, "OK" for a
    // well-formed reply (interpreted), empty for any other reply of two bytes or more. A reply
    // of fewer than two bytes fails with a PortError of its own.
    QString CheckCom();

private:
    HandlerContext context_;
    StatusEvents& events_;
};

}  // namespace k7
