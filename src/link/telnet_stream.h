#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace k7 {

// The Telnet framing around the dispenser's bytes on a device server that takes its line
// settings over the connection (the COM port option): 0xFF introduces a command, so a 0xFF in
// the data goes doubled, and options are offered, answered and set in commands of their own.
namespace Telnet {
constexpr quint8 SE = 240;
constexpr quint8 SB = 250;
constexpr quint8 WILL = 251;
constexpr quint8 WONT = 252;
constexpr quint8 DO = 253;
constexpr quint8 DONT = 254;
constexpr quint8 IAC = 255;

constexpr quint8 BINARY = 0;
constexpr quint8 SUPPRESS_GO_AHEAD = 3;
constexpr quint8 COM_PORT_OPTION = 44;

// What the client asks of the COM port option; the server answers each with the code plus
// kServerReply and the value it took.
constexpr quint8 SET_BAUDRATE = 1;
constexpr quint8 SET_DATASIZE = 2;
constexpr quint8 SET_PARITY = 3;
constexpr quint8 SET_STOPSIZE = 4;
constexpr quint8 SET_CONTROL = 5;
constexpr quint8 PURGE_DATA = 12;
constexpr quint8 kServerReply = 100;

constexpr quint8 PARITY_NONE = 1;
constexpr quint8 PARITY_ODD = 2;
constexpr quint8 PARITY_EVEN = 3;
constexpr quint8 CONTROL_NO_FLOW = 1;
constexpr quint8 PURGE_RECEIVE = 1;

// Every 0xFF doubled.
QByteArray escaped(const QByteArray& data);
// IAC verb option.
QByteArray command(quint8 verb, quint8 option);
// IAC SB option payload IAC SE, with the payload's 0xFF doubled.
QByteArray subnegotiation(quint8 option, const QByteArray& payload);
}  // namespace Telnet

// Takes the stream from the server apart into the data bytes and the commands between them. It
// keeps its place across reads: a command cut in two by the network is joined again.
class TelnetDecoder {
public:
    struct Command {
        quint8 verb = 0;     // WILL, WONT, DO, DONT, or SB for a subnegotiation
        quint8 option = 0;   // the option; for SB, the first byte of the subnegotiation
        QByteArray payload;  // SB only: what followed the option, 0xFF undone
        bool operator==(const Command&) const = default;
    };

    // Appends the data bytes of `bytes` to `data` and its commands to `commands`.
    void feed(const QByteArray& bytes, QByteArray& data, QList<Command>& commands);
    void reset() { *this = TelnetDecoder(); }

private:
    enum class State { Data, Command, Option, Sub, SubCommand };
    // A subnegotiation longer than this is no COM port option's: it is dropped.
    static constexpr qsizetype kLongestSub = 256;

    State state_ = State::Data;
    quint8 verb_ = 0;
    QByteArray sub_;
    bool subTooLong_ = false;
};

}  // namespace k7
