#include "link/frame.h"

namespace k7 {

QByteArray BccK7(const QByteArray& commandText) {
    quint16 value = static_cast<quint8>(Byte::STX);
    for (const char c : commandText) {
        value ^= static_cast<quint8>(c);
    }
    value ^= static_cast<quint8>(Byte::ETX);
    return QByteArray(1, static_cast<char>(value));
}

QByteArray buildCommandFrame(const QByteArray& commandText) {
    QByteArray frame;
    frame.reserve(commandText.size() + 3);
    frame.append(Byte::STX);
    frame.append(commandText);
    frame.append(Byte::ETX);
    frame.append(BccK7(commandText));
    return frame;
}

QByteArray commandBytes(const QString& commandText) {
    return commandText.toLatin1();
}

QString hexByteText(quint8 value) {
    static const char digits[] = "0123456789ABCDEF";
    const QChar text[2] = {QLatin1Char(digits[value >> 4]), QLatin1Char(digits[value & 0x0F])};
    return QString(text, 2);
}

QString sendLine(const QByteArray& frame) {
    QString line = QStringLiteral("SD: ");
    line.reserve(4 + frame.size() * 3 + (frame.size() / 25) * 6 + 2);
    for (qsizetype i = 0; i < frame.size(); ++i) {
        line += hexByteText(static_cast<quint8>(frame[i]));
        line += QLatin1Char(' ');
        if ((i + 1) % 25 == 0) {
            line += QStringLiteral("\r\n    ");
        }
    }
    line += QStringLiteral("\r\n");
    return line;
}

}  // namespace k7
