#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace k7 {

class DeviceLink;
class MonitorText;

// What a status reply must look like to be interpreted.
struct ReplyShape {
    int expectedLength = 9;  // the received count, not the bytes actually read
    char byte1 = 'S';
    char byte2 = 'F';
    int statusCount = 4;  // status characters from byte 3 on

    static ReplyShape rf() { return {8, 'S', 'F', 3}; }
    static ReplyShape ap() { return {9, 'S', 'F', 4}; }
};

// The bytes read after a pause, with the received count taken just before the read. The
// count is the reply's length for the reply line and the frame check; bytes that arrive
// between the count and the read are read too but are not part of the reply.
struct ReceivedReply {
    QByteArray bytes;
    int length = 0;
};

// Pauses, then reads what the dispenser sent. Nothing is read when nothing is waiting. Port
// failures propagate as PortError.
ReceivedReply readReply(DeviceLink& link, qint32 pauseMilliseconds);

// The monitor's reply line: "RD: ", "02 " whatever byte 0 holds, byte 1 in hexadecimal without
// a leading zero and a blank, every later byte as two digits and a blank, a CR LF and four
// blanks after every 25th byte, and a CR LF at the end. Empty when nothing was received; a
// single byte shows as itself, two digits and a blank.
QString replyLine(const ReceivedReply& reply);

// The reply line of the device detection: like replyLine, but the last byte has no leading
// zero and no blank after it. Empty for fewer than two bytes.
QString detectionReplyLine(const ReceivedReply& reply);

// The status characters of a well-formed reply, each as a text of one character; nothing for
// a reply of another length or header. Byte 0, the end byte and the check byte are not
// examined.
std::optional<QStringList> statusCharacters(const ReceivedReply& reply, const ReplyShape& shape);

// statusCharacters, and for a reply that is to be interpreted, its end byte and block check
// told to the link's diagnostics (checkInterpretedReply). The background poll and the status
// buttons read their replies through it.
std::optional<QStringList> interpretedStatus(DeviceLink& link, const ReceivedReply& reply,
                                             const ReplyShape& shape);

// Tells the link's diagnostics, if it has any, about a reply to its latest command that is
// about to be interpreted whatever its end byte and block check hold.
void checkInterpretedReply(DeviceLink& link, const ReceivedReply& reply);

// The reader of the status buttons: a 500 ms pause, the read, the reply line in the monitor,
// and the frame check. Delivers the status characters of a well-formed reply.
std::optional<QStringList> Reply_Read_UnitK7(DeviceLink& link, MonitorText& monitor,
                                             const ReplyShape& shape);

}  // namespace k7
