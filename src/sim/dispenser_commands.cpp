// The dispenser's command table: which frames it acknowledges, what each command does once
// the host's enquiry comes, and the reply frames it sends back.

#include "sim/dispenser_model.h"

#include "link/frame.h"

namespace k7::sim {

std::optional<qint32> DispenserModel::baudRateForDigit(char digit) {
    switch (digit) {
        case '0':
            return 1200;
        case '1':
            return 2400;
        case '2':
            return 4800;
        case '3':
            return 9600;
        case '4':
            return 19200;
        case '5':
            return 38400;
        default:
            return std::nullopt;
    }
}

QByteArray DispenserModel::replyFrame(char headerLetter, const QByteArray& statusText) {
    QByteArray frame;
    frame.append(Byte::STX);
    frame.append('S');
    frame.append(headerLetter);
    frame.append(statusText);
    frame.append(Byte::ETX);
    char check = 0;
    for (const char byte : frame) {
        check = static_cast<char>(check ^ byte);
    }
    frame.append(check);
    return frame;
}

std::optional<DispenserModel::Accepted> DispenserModel::parse(const QByteArray& text) const {
    if (text.size() == 2) {
        if (text == "DC") {
            return Accepted{Command::Dispense, '4'};
        }
        if (text == "CP") {
            return Accepted{Command::Capture};
        }
        if (text == "RS") {
            return Accepted{Command::Reset};
        }
        if (text == "RF") {
            return Accepted{Command::Status};
        }
        if (text == "AP") {
            return Accepted{Command::AdvancedStatus};
        }
        if (text == "SI") {
            return Accepted{Command::DoorStatus};
        }
        return std::nullopt;
    }
    if (text.size() != 3) {
        return std::nullopt;
    }
    const QByteArray name = text.left(2);
    const char digit = text.at(2);
    if (name == "FC" && QByteArrayLiteral("0123467").contains(digit)) {
        return Accepted{Command::Dispense, digit};
    }
    if (name == "CS" && baudRateForDigit(digit)) {
        return Accepted{Command::SetBaud, digit};
    }
    if (name == "IN" && digit >= '0' && digit <= '2') {
        return Accepted{Command::SetDoor, digit};
    }
    return std::nullopt;
}

namespace {

// The command a frame carries, as the trace names it ("AP", "FC0"); bytes that are no text are
// shown in hexadecimal.
QString commandName(const QByteArray& text) {
    for (const char byte : text) {
        if (byte < 0x20 || byte > 0x7e) {
            return QStringLiteral("bytes ") + QString::fromLatin1(text.toHex(' ')).toUpper();
        }
    }
    return QString::fromLatin1(text);
}

}  // namespace

void DispenserModel::handleFrame(const QByteArray& text, char bcc, Micros at) {
    const DispenserFaults& faults = options_.faults;
    // A new frame ends any exchange the host left without its enquiry.
    awaitingEnquiry_.reset();
    // The received frame is noted with its command, and what is amiss with it; the acknowledge
    // that answers it is noted as it leaves.
    const auto traced = [&](const char* amiss) {
        if (trace_) {
            QString note = commandName(text);
            if (amiss != nullptr) {
                note += QStringLiteral("; ") + QLatin1String(amiss);
            }
            trace(at, true, frame_, note);
        }
    };
    if (faults.noAnswer) {
        traced("no answer (fault)");
        return;
    }
    const Micros answerAt = at + options_.timings.ackDelay;
    if (faults.nakAll) {
        traced("NAK (fault)");
        queue(answerAt, QByteArray(1, Byte::NAK));
        return;
    }
    if (BccK7(text).at(0) != bcc) {
        traced("bad block check");
        queue(answerAt, QByteArray(1, Byte::NAK));
        return;
    }
    const std::optional<Accepted> accepted = parse(text);
    if (!accepted) {
        traced("unknown command");
        queue(answerAt, QByteArray(1, Byte::NAK));
        return;
    }
    if (faults.lateAck) {
        traced("late ACK (fault)");
        queue(at + options_.timings.lateAckDelay, QByteArray(1, Byte::ACK));
    } else {
        traced(nullptr);
        queue(answerAt, QByteArray(1, Byte::ACK));
    }
    awaitingEnquiry_ = accepted;
}

void DispenserModel::handleEnquiry(Micros at) {
    if (!awaitingEnquiry_) {
        trace(at, true, QByteArray(1, Byte::ENQ), QStringLiteral("ignored: no command waiting"));
        return;
    }
    trace(at, true, QByteArray(1, Byte::ENQ), QStringLiteral("ENQ"));
    const Accepted command = *awaitingEnquiry_;
    awaitingEnquiry_.reset();
    run(command, at);
}

void DispenserModel::run(const Accepted& command, Micros at) {
    const Micros replyAt = at + options_.timings.replyDelay;
    switch (command.command) {
        case Command::Dispense:
            startDispense(command.digit, at);
            return;
        case Command::Capture:
            startCapture(at);
            return;
        case Command::Reset:
            startReset(at);
            return;
        case Command::Status: {
            const QByteArray status = advancedStatus();
            sendReply('F', status.mid(1), replyAt);
            return;
        }
        case Command::AdvancedStatus:
            sendReply('F', advancedStatus(), replyAt);
            return;
        case Command::DoorStatus:
            sendReply('I', QByteArray(1, doorMode_), replyAt);
            return;
        case Command::SetBaud:
            // The exchange is over with the enquiry; from now on the dispenser listens at the
            // new rate, and the host must reconnect at it.
            baudRate_ = *baudRateForDigit(command.digit);
            return;
        case Command::SetDoor:
            doorMode_ = command.digit;
            return;
    }
}

void DispenserModel::sendReply(char headerLetter, const QByteArray& statusText, Micros at) {
    const DispenserFaults& faults = options_.faults;
    QByteArray frame = replyFrame(faults.badHeader ? 'X' : headerLetter, statusText);
    if (faults.badBcc) {
        frame.back() = static_cast<char>(frame.back() ^ 0x55);
    }
    if (faults.shortReply) {
        frame.chop(1);
    }
    if (faults.longReply) {
        frame.append('\0');
    }
    if (faults.lateTail) {
        const qsizetype head = frame.size() / 2;
        queue(at, frame.left(head));
        queue(at + options_.timings.lateTailDelay, frame.mid(head));
        return;
    }
    queue(at, frame);
}

}  // namespace k7::sim
