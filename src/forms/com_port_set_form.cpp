#include "forms/com_port_set_form.h"

#include "forms/com_port_set_controls.h"

#include <QRegularExpression>

namespace k7 {

namespace {

InitialControls buildInitialControls() {
    InitialControls c;
    c.append({ComPortSetK7Controls::Frame2, caption(QStringLiteral("Comm Port Number"))});
    QStringList ports;
    for (int i = 1; i <= 8; ++i) {
        ports.append(QStringLiteral("COM%1").arg(i));
    }
    c.append({ComPortSetK7Controls::PortCombo, combo(QStringLiteral("COM1"), ports)});
    c.append({ComPortSetK7Controls::PortDeviceLabel, ControlState{}});
    c.append({ComPortSetK7Controls::Frame1, caption(QStringLiteral("Comm Property"))});
    c.append({ComPortSetK7Controls::BaudCombo,
              combo(QStringLiteral("9600 bits/s"),
                    {QStringLiteral("1200 bits/s"), QStringLiteral("2400 bits/s"),
                     QStringLiteral("4800 bits/s"), QStringLiteral("9600 bits/s"),
                     QStringLiteral("19200 bits/s"), QStringLiteral("38400 bits/s")})});
    c.append({ComPortSetK7Controls::ParityCombo,
              combo(QStringLiteral("None"),
                    {QStringLiteral("Odd"), QStringLiteral("Even"), QStringLiteral("None")})});
    c.append(
        {ComPortSetK7Controls::DatabitCombo,
         combo(QStringLiteral("8 bits"), {QStringLiteral("7 bits"), QStringLiteral("8 bits")})});
    c.append({ComPortSetK7Controls::StopbitCombo,
              combo(QStringLiteral("1 bit"), {QStringLiteral("1 bit"), QStringLiteral("2 bits")})});
    c.append({ComPortSetK7Controls::Command1, caption(QStringLiteral("OK"))});
    c.append({ComPortSetK7Controls::Command2, caption(QStringLiteral("Cancel"))});
    return c;
}

}  // namespace

ComPortSetK7Form::ComPortSetK7Form(PortLookup lookup, QObject* parent)
    : Form(QStringLiteral("ComPortSetK7"), parent), lookup_(std::move(lookup)) {
    declareControls(*this, initialControls());
    connect(this, &Form::controlChanged, this, [this](const QString& name) {
        if (name == ComPortSetK7Controls::PortCombo) {
            refreshPortDevice();
        }
    });
    // The device behind the chosen number is looked up when the dialog is opened: the system's
    // serial ports may still be being listed while the program starts.
}

const InitialControls& ComPortSetK7Form::initialControls() {
    static const InitialControls controls = buildInitialControls();
    return controls;
}

std::optional<int> ComPortSetK7Form::portNumber(const QString& comboText) {
    static const QRegularExpression pattern(QStringLiteral("^COM([1-8])$"));
    const QRegularExpressionMatch match = pattern.match(comboText);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1).toInt();
}

void ComPortSetK7Form::restoreInitialState() {
    restoreControls(*this, initialControls());
    refreshPortDevice();
}

void ComPortSetK7Form::refreshPortDevice() {
    const std::optional<int> number = portNumber(text(ComPortSetK7Controls::PortCombo));
    QString line;
    if (number) {
        const std::optional<PortMap::Device> device =
            lookup_ ? lookup_(*number) : std::optional<PortMap::Device>();
        line = device ? PortMap::describe(*number, *device)
                      : QStringLiteral("COM%1 = no device").arg(*number);
    }
    setText(ComPortSetK7Controls::PortDeviceLabel, line);
}

}  // namespace k7
