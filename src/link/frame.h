#pragma once

#include <QByteArray>
#include <QString>

namespace k7 {

namespace Byte {
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char ENQ = 0x05;
constexpr char ACK = 0x06;
constexpr char NAK = 0x15;
}  // namespace Byte

// The check byte of a command frame for the bare command text: the exclusive OR of STX, every
// byte of the text and ETX. Returned as a one-byte sequence.
QByteArray BccK7(const QByteArray& commandText);

// STX, the command text, ETX, the check byte. Never escaped; the check byte may be any value,
// zero included, so the frame is always a counted byte sequence.
QByteArray buildCommandFrame(const QByteArray& commandText);

// A command text as the bytes it sends: one byte per character. The console's commands are
// plain ASCII; a character outside Latin-1 would go out as '?'.
QByteArray commandBytes(const QString& commandText);

// A byte as exactly two upper-case hexadecimal digits ("02", "1B").
QString hexByteText(quint8 value);

// The monitor's send line: "SD: " and each byte's two digits followed by a blank; after every
// 25th byte a CR LF and four blanks; after the last byte a CR LF.
QString sendLine(const QByteArray& frame);

}  // namespace k7
