#include "link/serial_port.h"

#include <QRegularExpression>

namespace k7 {

std::optional<LineSettings> LineSettings::parse(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9]{2,7})([neoNEO])([5-8])([12])$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    LineSettings settings;
    settings.baudRate = match.captured(1).toInt();
    settings.parity = match.captured(2).toLower().at(0).toLatin1();
    settings.dataBits = match.captured(3).toInt();
    settings.stopBits = match.captured(4).toInt();
    if (settings.baudRate <= 0) {
        return std::nullopt;
    }
    return settings;
}

QString LineSettings::text() const {
    return QStringLiteral("%1%2%3%4")
        .arg(baudRate)
        .arg(QLatin1Char(parity))
        .arg(dataBits)
        .arg(stopBits);
}

}  // namespace k7
