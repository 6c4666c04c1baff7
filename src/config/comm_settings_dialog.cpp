#include "config/comm_settings_dialog.h"

#include "config/line_settings.h"
#include "forms/com_port_set_controls.h"
#include "forms/com_port_set_form.h"
#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "link/device_link.h"
#include "link/frame.h"
#include "link/line_diagnostics.h"
#include "link/monitor_text.h"
#include "link/reply_reader.h"
#include "platform/prompts.h"
#include "platform/timers.h"

namespace k7 {

namespace {

const QString kCaution = QStringLiteral("Caution");

}  // namespace

std::variant<CommSettingsDialog::Choice, CommSettingsDialog::Rejection>
CommSettingsDialog::mapCombos(const QString& port, const QString& baud, const QString& parity,
                              const QString& dataBits, const QString& stopBits) {
    const std::optional<int> number = ComPortSetK7Form::portNumber(port);
    if (!number) {
        return Rejection{ComPortSetK7Controls::PortCombo,
                         QStringLiteral("Invalid Comm Port Setting")};
    }
    using lineSettings::Field;
    const std::optional<QString> baudText = lineSettings::valueOf(Field::Baud, baud);
    if (!baudText) {
        return Rejection{ComPortSetK7Controls::BaudCombo,
                         QStringLiteral("Invalid Baud Rate Setting")};
    }
    const std::optional<QString> parityLetter = lineSettings::valueOf(Field::Parity, parity);
    if (!parityLetter) {
        return Rejection{ComPortSetK7Controls::ParityCombo,
                         QStringLiteral("Invalid Parity Setting")};
    }
    const std::optional<QString> dataDigit = lineSettings::valueOf(Field::DataBits, dataBits);
    if (!dataDigit) {
        return Rejection{ComPortSetK7Controls::DatabitCombo,
                         QStringLiteral("Invalid Data Bits Setting")};
    }
    const std::optional<QString> stopDigit = lineSettings::valueOf(Field::StopBits, stopBits);
    if (!stopDigit) {
        return Rejection{ComPortSetK7Controls::StopbitCombo,
                         QStringLiteral("Invalid Stop Bits Setting")};
    }
    return Choice{*number, *baudText + *parityLetter + *dataDigit + *stopDigit};
}

void CommSettingsDialog::Command1_Click() {
    ComPortSetK7Form& dialog = context_.comPort;
    FakamainForm& main = context_.main;
    Prompts& prompts = context_.prompts;
    SerialPort& port = context_.port;

    dialog.setEnabled(ComPortSetK7Controls::Command1, false);

    const auto mapped = mapCombos(dialog.text(ComPortSetK7Controls::PortCombo),
                                  dialog.text(ComPortSetK7Controls::BaudCombo),
                                  dialog.text(ComPortSetK7Controls::ParityCombo),
                                  dialog.text(ComPortSetK7Controls::DatabitCombo),
                                  dialog.text(ComPortSetK7Controls::StopbitCombo));
    if (const auto* rejected = std::get_if<Rejection>(&mapped)) {
        prompts.showMessage(rejected->message, kCaution, PromptIcon::Exclamation);
        dialog.setFocus(rejected->combo);
        dialog.setEnabled(ComPortSetK7Controls::Command1, true);
        return;
    }
    const Choice choice = std::get<Choice>(mapped);

    if (port.isOpen()) {
        port.close();
    }
    main.setText(FakamainControls::StatusBarLine, QString());
    // The count of odd replies is one of this connection.
    if (LineDiagnostics* diagnostics = context_.link.diagnostics()) {
        diagnostics->reset();
    }

    QString result;
    try {
        if (port.commPort() != choice.portNumber) {
            port.setCommPort(choice.portNumber);
        }
        port.setSettings(choice.settings);
        if (!port.isOpen()) {
            port.open();
        }
        result = CheckCom();
    } catch (const PortError& failure) {
        dialog.setEnabled(ComPortSetK7Controls::Command1, true);
        // A box for 8002 and 8005, the reason in the status bar for the others.
        context_.link.reportFailure(failure, PortFaultSite::Opening);
        context_.timers.TimerK7.setEnabled(false);
        return;
    }

    if (result == QLatin1String("ERROR")) {
        prompts.showMessage(QStringLiteral("Card Dispenser not Detected\r\n"
                                           "1.Comm Port Setup Error\r\n"
                                           "2.No Power on Card Cispenser\r\n"
                                           "3.Communication Line not Connected"),
                            kCaution, PromptIcon::Exclamation);
        if (port.isOpen()) {
            port.close();
        }
        context_.timers.TimerK7.setEnabled(false);
        dialog.setEnabled(ComPortSetK7Controls::Command1, true);
        return;
    }

    for (const QString& button : FakamainForm::connectionButtons()) {
        main.setEnabled(button, true);
    }
    context_.timers.TimerK7.setEnabled(true);
    dialog.setOpen(false);
    dialog.restoreInitialState();
}

void CommSettingsDialog::Command2_Click() {
    context_.comPort.setOpen(false);
}

QString CommSettingsDialog::CheckCom() {
    DeviceLink& link = context_.link;
    if (link.Host_Command_UnitK7(QStringLiteral("AP")) != ExchangeResult::Ok) {
        return QStringLiteral("ERROR");
    }
    const ReceivedReply reply = readReply(link, 500);
    const int usable = static_cast<int>(std::min<qsizetype>(reply.length, reply.bytes.size()));
    if (usable < 2) {
        const QString port = QStringLiteral("COM%1").arg(context_.port.commPort());
        throw PortError(PortFailure::Other,
                        usable == 0
                            ? QStringLiteral("%1: the dispenser acknowledged but sent no "
                                             "status reply")
                                  .arg(port)
                            : QStringLiteral("%1: the dispenser acknowledged but its status "
                                             "reply was the single byte %2")
                                  .arg(port, hexByteText(static_cast<quint8>(reply.bytes.at(0)))));
    }
    context_.monitor.append(detectionReplyLine(reply));
    const std::optional<QStringList> status = statusCharacters(reply, ReplyShape::ap());
    if (!status) {
        return QString();
    }
    events_.AP_Status_ProcessK7(status->at(0), status->at(1), status->at(2), status->at(3));
    return QStringLiteral("OK");
}

}  // namespace k7
