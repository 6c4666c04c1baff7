/*
 * Wraps outgoing bytes in Telnet framing and takes incoming bytes apart again. The builders return
 * finished byte sequences and keep no state. The decoder is a state machine that moves one byte at
 * a time and holds its state, verb and partial subnegotiation between calls, so one decoder must
 * see all reads of a connection in order.
 */
#include "link/telnet_stream.h"

namespace k7 {

namespace Telnet {

QByteArray escaped(const QByteArray& data) {
    if (!data.contains(static_cast<char>(IAC))) {
        return data;
    }
    QByteArray out;
    out.reserve(data.size() + 8);
    for (const char byte : data) {
        out.append(byte);
        if (static_cast<quint8>(byte) == IAC) {
            out.append(byte);
        }
    }
    return out;
}

QByteArray command(quint8 verb, quint8 option) {
    QByteArray out;
    out.append(static_cast<char>(IAC));
    out.append(static_cast<char>(verb));
    out.append(static_cast<char>(option));
    return out;
}

QByteArray subnegotiation(quint8 option, const QByteArray& payload) {
    // An opening IAC SB option has the same three-byte form as a command. Only the payload is
    // escaped: option 44 with payload 5, 255 becomes 255 250 44 5 255 255 255 240.
    QByteArray out = command(SB, option);
    out.append(escaped(payload));
    out.append(static_cast<char>(IAC));
    out.append(static_cast<char>(SE));
    return out;
}

}  // namespace Telnet

// Both outputs are appended to, never cleared, and their order relative to each other is not kept.
// If one read ends in 255 and the next begins with 255, the first only sets the state and the
// second adds a single 255 to the data.
void TelnetDecoder::feed(const QByteArray& bytes, QByteArray& data, QList<Command>& commands) {
    using namespace Telnet;
    for (const char raw : bytes) {
        const auto byte = static_cast<quint8>(raw);
        switch (state_) {
            case State::Data:
                if (byte == IAC) {
                    state_ = State::Command;
                } else {
                    data.append(raw);
                }
                break;
            case State::Command:
                if (byte == IAC) {
                    data.append(raw);  // a doubled 0xFF is one data byte
                    state_ = State::Data;
                } else if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
                    verb_ = byte;
                    state_ = State::Option;
                } else if (byte == SB) {
                    sub_.clear();
                    subTooLong_ = false;
                    state_ = State::Sub;
                } else {
                    state_ = State::Data;  // a command without an option (NOP, GA, …)
                }
                break;
            case State::Option:
                commands.append({verb_, byte, {}});
                state_ = State::Data;
                break;
            case State::Sub:
                if (byte == IAC) {
                    state_ = State::SubCommand;
                } else if (sub_.size() < kLongestSub) {
                    sub_.append(raw);
                } else {
                    // Bytes past the limit are dropped, but the state stays in the subnegotiation
                    // until its end, so the excess does not leak into the data. The limit includes
                    // the option byte, leaving 255 for the payload.
                    subTooLong_ = true;
                }
                break;
            case State::SubCommand:
                if (byte == IAC) {
                    if (sub_.size() < kLongestSub) {
                        sub_.append(raw);
                    } else {
                        subTooLong_ = true;
                    }
                    state_ = State::Sub;
                } else if (byte == SE) {
                    // An empty subnegotiation has no option byte for at(0) to read, so it yields
                    // no command.
                    if (!sub_.isEmpty() && !subTooLong_) {
                        commands.append({SB, static_cast<quint8>(sub_.at(0)), sub_.mid(1)});
                    }
                    sub_.clear();
                    state_ = State::Data;
                } else {
                    // IAC and anything else inside a subnegotiation: the server broke it off.
                    sub_.clear();
                    state_ = State::Data;
                }
                break;
        }
    }
}

}  // namespace k7
