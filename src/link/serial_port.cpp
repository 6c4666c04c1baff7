/*
 * Converts line settings between their one-text form and separate fields, and holds the number and
 * open-state checks shared by the ports. Parsing gives a complete set of settings or nothing, so a
 * malformed text can be turned down before any current settings are touched. The throwing
 * functions report through PortError with a code of their own for each kind of failure.
 */
#include "link/serial_port.h"

#include <QRegularExpression>

namespace k7 {

std::optional<LineSettings> LineSettings::parse(const QString& text) {
    // Anchored, so blanks or extra characters around the settings fail the match. The parity
    // letter ends the baud digits: "38400e72" splits into 38400, e, 7 and 2. At most seven digits
    // are taken, so the largest baud rate, 9999999, fits the 32-bit field.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("([1-9][0-9]{1,6})([neoNEO])([5-8])([12])")));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    LineSettings settings;
    settings.baudRate = match.captured(1).toInt();
    // Stored in lower case, so "9600N81" and "9600n81" compare equal and give the same text back.
    settings.parity = match.captured(2).toLower().at(0).toLatin1();
    settings.dataBits = match.captured(3).toInt();
    settings.stopBits = match.captured(4).toInt();
    if (settings.baudRate <= 0) {
        return std::nullopt;
    }
    return settings;
}

LineSettings LineSettings::parseOrThrow(const QString& text) {
    const std::optional<LineSettings> parsed = parse(text);
    if (!parsed) {
        throw PortError(PortFailure::BadSettings,
                        QStringLiteral("\"%1\" is not a settings text such as 9600n81").arg(text));
    }
    return *parsed;
}

void SerialPort::requirePortNumber(int number) {
    if (number < kFirstPort || number > kLastPort) {
        throw PortError(PortFailure::NoSuchPort,
                        QStringLiteral("COM%1 is not a port number from %2 to %3")
                            .arg(number)
                            .arg(kFirstPort)
                            .arg(kLastPort));
    }
}

void SerialPort::requireClosed(bool isOpen) {
    if (isOpen) {
        throw PortError(PortFailure::PortInUse, QStringLiteral("Port already open"));
    }
}

QString LineSettings::text() const {
    return QStringLiteral("%1%2%3%4")
        .arg(baudRate)
        .arg(QLatin1Char(parity))
        .arg(dataBits)
        .arg(stopBits);
}

}  // namespace k7
