#include "link/reply_reader.h"

#include "link/device_link.h"
#include "link/frame.h"
#include "link/line_diagnostics.h"
#include "link/link_log.h"
#include "link/monitor_text.h"

#include <algorithm>

namespace k7 {

namespace {

QString shortHex(quint8 value) {
    return QString::number(value, 16).toUpper();
}

quint8 byteAt(const QByteArray& bytes, int i) {
    return static_cast<quint8>(bytes.at(i));
}

// The reply's length, never more than the bytes actually read.
int usableLength(const ReceivedReply& reply) {
    return static_cast<int>(std::min<qsizetype>(reply.length, reply.bytes.size()));
}

}  // namespace

ReceivedReply readReply(DeviceLink& link, qint32 pauseMilliseconds) {
    link.Delay(pauseMilliseconds);
    SerialPort& port = link.port();
    ReceivedReply reply;
    try {
        if (port.receivedCount() == 0) {
            qCDebug(lcLink).noquote()
                << QStringLiteral("%1: no reply %2 ms after the enquiry")
                       .arg(link.lastCommand(), QString::number(pauseMilliseconds));
            return reply;
        }
        reply.length = port.receivedCount();
        reply.bytes = port.readAll();
    } catch (const PortError& failure) {
        qCDebug(lcLink).noquote() << QStringLiteral("%1: reading the reply failed (%2): %3")
                                         .arg(link.lastCommand(), QString::number(failure.code()),
                                              failure.message());
        throw;
    }
    return reply;
}

QString replyLine(const ReceivedReply& reply) {
    const int n = usableLength(reply);
    if (n <= 0) {
        return {};
    }
    if (n == 1) {
        return QStringLiteral("RD: ") + hexByteText(byteAt(reply.bytes, 0)) +
               QStringLiteral(" \r\n");
    }
    QString line = QStringLiteral("RD: 02 ");
    line.reserve(8 + n * 3 + (n / 25) * 6);
    line += shortHex(byteAt(reply.bytes, 1));
    line += QLatin1Char(' ');
    for (int i = 2; i < n; ++i) {
        line += hexByteText(byteAt(reply.bytes, i));
        line += QLatin1Char(' ');
        if ((i + 1) % 25 == 0) {
            line += QStringLiteral("\r\n    ");
        }
    }
    line += QStringLiteral("\r\n");
    return line;
}

QString detectionReplyLine(const ReceivedReply& reply) {
    const int n = usableLength(reply);
    if (n < 2) {
        return {};
    }
    QString line = QStringLiteral("RD: 02 ");
    line.reserve(8 + n * 3 + (n / 25) * 6);
    if (n == 2) {
        // Byte 1 is also the last byte: shown once.
        line += shortHex(byteAt(reply.bytes, 1));
        line += QStringLiteral("\r\n");
        return line;
    }
    line += shortHex(byteAt(reply.bytes, 1));
    line += QLatin1Char(' ');
    for (int i = 2; i < n - 1; ++i) {
        line += hexByteText(byteAt(reply.bytes, i));
        line += QLatin1Char(' ');
        if ((i + 1) % 25 == 0) {
            line += QStringLiteral("\r\n    ");
        }
    }
    line += shortHex(byteAt(reply.bytes, n - 1));
    line += QStringLiteral("\r\n");
    return line;
}

std::optional<QStringList> statusCharacters(const ReceivedReply& reply, const ReplyShape& shape) {
    if (reply.length != shape.expectedLength || reply.bytes.size() < shape.expectedLength ||
        shape.expectedLength < 3 + shape.statusCount) {
        return std::nullopt;
    }
    if (reply.bytes.at(1) != shape.byte1 || reply.bytes.at(2) != shape.byte2) {
        return std::nullopt;
    }
    QStringList status;
    for (int i = 0; i < shape.statusCount; ++i) {
        status.append(QString(QChar::fromLatin1(reply.bytes.at(3 + i))));
    }
    return status;
}

std::optional<QStringList> interpretedStatus(DeviceLink& link, const ReceivedReply& reply,
                                             const ReplyShape& shape) {
    std::optional<QStringList> status = statusCharacters(reply, shape);
    if (status) {
        checkInterpretedReply(link, reply);
    } else if (reply.length > 0 && link.diagnostics() != nullptr) {
        link.diagnostics()->replyNotUnderstood(link.lastCommand());
    }
    return status;
}

void checkInterpretedReply(DeviceLink& link, const ReceivedReply& reply) {
    if (LineDiagnostics* diagnostics = link.diagnostics()) {
        diagnostics->replyInterpreted(link.lastCommand(), reply.bytes, reply.length);
    }
}

std::optional<QStringList> Reply_Read_UnitK7(DeviceLink& link, MonitorText& monitor,
                                             const ReplyShape& shape) {
    const ReceivedReply reply = readReply(link, 500);
    if (reply.length == 0) {
        return std::nullopt;
    }
    monitor.append(replyLine(reply));
    return interpretedStatus(link, reply, shape);
}

}  // namespace k7
