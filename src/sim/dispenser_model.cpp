#include "sim/dispenser_model.h"

#include "link/frame.h"

#include <QRegularExpression>

#include <algorithm>

namespace k7::sim {

namespace {

// A command text longer than any the dispenser knows means the frame's end was lost.
constexpr int kLongestFrameText = 32;

}  // namespace

DispenserModel::DispenserModel(DispenserOptions options)
    : options_(std::move(options)),
      cards_(std::max(options_.cards, 0)),
      binCards_(std::max(options_.binCards, 0)),
      baudRate_(options_.baudRate),
      doorMode_(options_.doorMode) {}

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

void DispenserModel::trace(Micros at, bool fromHost, const QByteArray& bytes,
                           const QString& note) const {
    if (trace_) {
        trace_(at, fromHost, bytes, note);
    }
}

void DispenserModel::advanceTo(Micros now) {
    if (now > now_) {
        now_ = now;
    }
    if (movement_ && movement_->end <= now_ && !stuckMovement()) {
        finishMovement();
    }
}

bool DispenserModel::stuckMovement() const {
    return options_.faults.stuck && movement_ && movement_->kind != Movement::Kind::Reset;
}

std::optional<Micros> DispenserModel::nextDue() const {
    std::optional<Micros> due;
    for (const Output& output : output_) {
        if (!due || output.at < *due) {
            due = output.at;
        }
    }
    if (movement_ && !stuckMovement() && (!due || movement_->end < *due)) {
        due = movement_->end;
    }
    return due;
}

QByteArray DispenserModel::takeOutput(Micros upTo) {
    advanceTo(upTo);
    QByteArray bytes;
    // The queue is kept in time order, so everything due is at its front.
    while (!output_.isEmpty() && output_.front().at <= upTo) {
        const Output output = output_.takeFirst();
        trace(output.at, false, output.bytes, QString());
        bytes.append(output.bytes);
    }
    return bytes;
}

void DispenserModel::dropOutput() {
    output_.clear();
    awaitingEnquiry_.reset();
    reading_ = Reading::Idle;
    frame_.clear();
}

void DispenserModel::queue(Micros at, const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return;
    }
    // Stable: output due at the same moment leaves in the order it was queued.
    auto place =
        std::upper_bound(output_.begin(), output_.end(), at,
                         [](Micros when, const Output& output) { return when < output.at; });
    output_.insert(place, Output{at, bytes});
}

void DispenserModel::receive(const QByteArray& bytes, Micros at) {
    receive(bytes, at, 0);
}

void DispenserModel::receive(const QByteArray& bytes, Micros at, qint32 lineBaudRate) {
    advanceTo(at);
    at = now_;
    if (options_.faults.unplugged) {
        return;
    }
    QByteArray garbled;
    for (const char byte : bytes) {
        if (options_.checkBaudRate && lineBaudRate != 0 && lineBaudRate != baudRate_) {
            // Noise at the dispenser's rate: whatever frame was under way is spoilt.
            garbled.append(byte);
            reading_ = Reading::Idle;
            frame_.clear();
            continue;
        }
        if (!garbled.isEmpty()) {
            flushIgnored(at);
            trace(at, true, garbled, QStringLiteral("not understood at %1 baud").arg(lineBaudRate));
            garbled.clear();
        }
        handleByte(byte, at);
    }
    flushIgnored(at);
    if (!garbled.isEmpty()) {
        trace(
            at, true, garbled,
            QStringLiteral("not understood: the host sends at %1 baud, the dispenser listens at %2")
                .arg(lineBaudRate)
                .arg(baudRate_));
    }
}

void DispenserModel::flushIgnored(Micros at) {
    if (!ignored_.isEmpty()) {
        trace(at, true, ignored_, QStringLiteral("ignored"));
        ignored_.clear();
    }
}

void DispenserModel::handleByte(char byte, Micros at) {
    switch (reading_) {
        case Reading::Idle:
            if (byte == Byte::STX) {
                flushIgnored(at);
                frame_ = QByteArray(1, Byte::STX);
                reading_ = Reading::Text;
            } else if (byte == Byte::ENQ) {
                flushIgnored(at);
                handleEnquiry(at);
            } else {
                ignored_.append(byte);
            }
            return;
        case Reading::Text:
            if (byte == Byte::STX) {
                // A new frame starts before the old one ended: the old one is lost.
                ignored_.append(frame_);
                flushIgnored(at);
                frame_ = QByteArray(1, Byte::STX);
            } else if (byte == Byte::ETX) {
                frame_.append(byte);
                reading_ = Reading::Check;
            } else if (frame_.size() > kLongestFrameText) {
                ignored_.append(frame_);
                ignored_.append(byte);
                frame_.clear();
                reading_ = Reading::Idle;
            } else {
                frame_.append(byte);
            }
            return;
        case Reading::Check: {
            const QByteArray text = frame_.mid(1, frame_.size() - 2);
            frame_.append(byte);
            reading_ = Reading::Idle;
            handleFrame(text, byte, at);
            frame_.clear();
            return;
        }
    }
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

void DispenserModel::handleFrame(const QByteArray& text, char bcc, Micros at) {
    const DispenserFaults& faults = options_.faults;
    // A new frame ends any exchange the host left without its enquiry.
    awaitingEnquiry_.reset();
    if (faults.noAnswer) {
        trace(at, true, frame_, QStringLiteral("no answer (fault)"));
        return;
    }
    const Micros answerAt = at + options_.timings.ackDelay;
    if (faults.nakAll) {
        trace(at, true, frame_, QStringLiteral("NAK (fault)"));
        queue(answerAt, QByteArray(1, Byte::NAK));
        return;
    }
    if (BccK7(text).at(0) != bcc) {
        trace(at, true, frame_, QStringLiteral("NAK: bad block check"));
        queue(answerAt, QByteArray(1, Byte::NAK));
        return;
    }
    const std::optional<Accepted> command = parse(text);
    if (!command) {
        trace(at, true, frame_, QStringLiteral("NAK: unknown command"));
        queue(answerAt, QByteArray(1, Byte::NAK));
        return;
    }
    if (faults.lateAck) {
        trace(at, true, frame_, QStringLiteral("late ACK (fault)"));
        queue(at + options_.timings.lateAckDelay, QByteArray(1, Byte::ACK));
    } else {
        trace(at, true, frame_, QStringLiteral("ACK"));
        queue(answerAt, QByteArray(1, Byte::ACK));
    }
    awaitingEnquiry_ = command;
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
        case Command::Reset: {
            if (movement_) {
                // Whatever was moving ends up in the bin.
                const bool fedCard = movement_->newCard && !movement_->fails;
                if (movement_->kind != Movement::Kind::Reset &&
                    (fedCard || place_ != CardPlace::None)) {
                    ++binCards_;
                    place_ = CardPlace::None;
                }
                movement_.reset();
            }
            binCards_ += jammedCards_;
            jammedCards_ = 0;
            jamStacker_ = 0;
            lastOutcome_ = '0';
            movement_ = Movement{Movement::Kind::Reset, at + options_.timings.resetTime};
            return;
        }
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

bool DispenserModel::stackerEmpty() const {
    return options_.faults.stackerEmpty || cards_ == 0;
}

void DispenserModel::startDispense(char digit, Micros at) {
    if (movement_) {
        return;  // busy: the card keeps moving where it was going
    }
    CardPlace target = CardPlace::None;
    switch (digit) {
        case '1':
            target = CardPlace::AtSensor3;
            break;
        case '6':
            target = CardPlace::AtSensor2;
            break;
        case '2':
            target = CardPlace::PastSensor3;
            break;
        case '7':
            target = CardPlace::AtSensor1;
            break;
        case '3':
            target = CardPlace::PastSensor2;
            break;
        case '4':
            target = CardPlace::AtDoor;
            break;
        default:
            target = CardPlace::None;  // "0": pushed out of the door
            break;
    }
    Movement movement{Movement::Kind::Dispense, at + options_.timings.dispenseTime, target};
    if (place_ != CardPlace::None) {
        // The card already in the path moves on; nothing is fed from the stacker.
        movement_ = movement;
        return;
    }
    const DispenserFaults& faults = options_.faults;
    ++dispenseAttempts_;
    movement.newCard = true;
    if (jamStacker_ != 0) {
        movement.fails = true;
        movement.failStacker = jamStacker_;
    } else if (stackerEmpty()) {
        movement.fails = true;
    } else if (faults.jam) {
        movement.fails = true;
        movement.failStacker = faults.jamCode == '3' ? '3' : '2';
    } else if (faults.overlap) {
        movement.fails = true;
        movement.failStacker = '4';
    } else if (faults.failEvery > 0 && dispenseAttempts_ % faults.failEvery == 0) {
        movement.fails = true;  // a misfeed: the card stays in the stacker
    }
    if (movement.failStacker != 0 && jamStacker_ == 0) {
        const int stuck = std::min(movement.failStacker == '4' ? 2 : 1, cards_);
        cards_ -= stuck;
        jammedCards_ += stuck;
    }
    if (!movement.fails) {
        --cards_;
    }
    movement_ = movement;
}

void DispenserModel::startCapture(Micros at) {
    if (movement_) {
        return;
    }
    Movement movement{Movement::Kind::Capture, at + options_.timings.captureTime};
    movement.fails =
        place_ == CardPlace::None || options_.faults.captureError || alarmCode() == '1';
    movement_ = movement;
}

void DispenserModel::finishMovement() {
    const Movement movement = *movement_;
    movement_.reset();
    switch (movement.kind) {
        case Movement::Kind::Dispense:
            if (movement.fails) {
                lastOutcome_ = '2';
                if (movement.failStacker != 0) {
                    jamStacker_ = movement.failStacker;
                }
            } else {
                lastOutcome_ = '0';
                place_ = movement.target;
            }
            return;
        case Movement::Kind::Capture:
            if (movement.fails) {
                lastOutcome_ = '1';
            } else {
                lastOutcome_ = '0';
                place_ = CardPlace::None;
                ++binCards_;
            }
            return;
        case Movement::Kind::Reset:
            return;
    }
}

char DispenserModel::alarmCode() const {
    if (options_.faults.errorAlarm) {
        return '2';
    }
    if (options_.faults.binFull || binCards_ >= options_.binCapacity) {
        return '1';
    }
    return '0';
}

char DispenserModel::operationCode() const {
    if (movement_) {
        switch (movement_->kind) {
            case Movement::Kind::Dispense:
                return '8';
            case Movement::Kind::Capture:
                return '4';
            case Movement::Kind::Reset:
                return '0';
        }
    }
    return lastOutcome_;
}

char DispenserModel::stackerCode() const {
    if (jamStacker_ != 0) {
        return jamStacker_;
    }
    const int cards = stackerEmpty() ? 0 : cards_;
    return cards > options_.preEmptyThreshold ? '0' : '1';
}

char DispenserModel::positionCode() const {
    const bool empty = stackerEmpty();
    switch (place_) {
        case CardPlace::None:
            return empty ? '8' : '0';
        case CardPlace::AtSensor3:
            return empty ? 'C' : '4';
        case CardPlace::AtSensor2:
            return empty ? 'E' : '6';
        case CardPlace::PastSensor3:
            return empty ? 'A' : '2';
        case CardPlace::AtSensor1:
            return empty ? 'B' : '3';
        case CardPlace::PastSensor2:
        case CardPlace::AtDoor:
            return empty ? '9' : '1';
    }
    return '0';
}

QByteArray DispenserModel::advancedStatus() const {
    QByteArray status;
    status.append(alarmCode());
    status.append(operationCode());
    status.append(stackerCode());
    status.append(positionCode());
    return status;
}

// ---- Faults by name and the control commands ----

namespace {

struct FaultFlag {
    const char* name;
    bool DispenserFaults::*flag;
};

constexpr FaultFlag kFaultFlags[] = {
    {"no-answer", &DispenserFaults::noAnswer},
    {"nak", &DispenserFaults::nakAll},
    {"late-ack", &DispenserFaults::lateAck},
    {"short-reply", &DispenserFaults::shortReply},
    {"long-reply", &DispenserFaults::longReply},
    {"bad-header", &DispenserFaults::badHeader},
    {"bad-bcc", &DispenserFaults::badBcc},
    {"late-tail", &DispenserFaults::lateTail},
    {"jam", &DispenserFaults::jam},
    {"overlap", &DispenserFaults::overlap},
    {"capture-error", &DispenserFaults::captureError},
    {"alarm", &DispenserFaults::errorAlarm},
    {"bin-full", &DispenserFaults::binFull},
    {"empty", &DispenserFaults::stackerEmpty},
    {"unplug", &DispenserFaults::unplugged},
    {"stuck", &DispenserFaults::stuck},
};

const char* placeName(CardPlace place) {
    switch (place) {
        case CardPlace::None:
            return "none";
        case CardPlace::AtSensor3:
            return "at sensor 3";
        case CardPlace::AtSensor2:
            return "at sensor 2";
        case CardPlace::PastSensor3:
            return "past sensor 3";
        case CardPlace::AtSensor1:
            return "at sensor 1";
        case CardPlace::PastSensor2:
            return "past sensor 2";
        case CardPlace::AtDoor:
            return "in the door";
    }
    return "?";
}

}  // namespace

QStringList faultNames() {
    QStringList names;
    for (const FaultFlag& fault : kFaultFlags) {
        names.append(QString::fromLatin1(fault.name));
    }
    names.append(QStringLiteral("fail-every"));
    return names;
}

bool setFault(DispenserFaults& faults, const QString& name, bool on, int value) {
    if (name == QLatin1String("fail-every")) {
        if (value < 0) {
            return false;
        }
        faults.failEvery = on ? value : 0;
        return true;
    }
    for (const FaultFlag& fault : kFaultFlags) {
        if (name == QLatin1String(fault.name)) {
            if (name == QLatin1String("jam") && value != 0) {
                if (value != 2 && value != 3) {
                    return false;
                }
                faults.jamCode = static_cast<char>('0' + value);
            }
            faults.*(fault.flag) = on;
            return true;
        }
    }
    return false;
}

QStringList activeFaults(const DispenserFaults& faults) {
    QStringList names;
    for (const FaultFlag& fault : kFaultFlags) {
        if (faults.*(fault.flag)) {
            QString name = QString::fromLatin1(fault.name);
            if (fault.flag == &DispenserFaults::jam) {
                name += QStringLiteral("=") + QLatin1Char(faults.jamCode);
            }
            names.append(name);
        }
    }
    if (faults.failEvery > 0) {
        names.append(QStringLiteral("fail-every=%1").arg(faults.failEvery));
    }
    return names;
}

QString applyControlCommand(DispenserModel& model, const QString& line, bool* ok) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = line.trimmed().split(blanks, Qt::SkipEmptyParts);
    auto answer = [ok](bool good, const QString& text) {
        if (ok != nullptr) {
            *ok = good;
        }
        return text;
    };
    auto number = [](const QString& text, bool* good) {
        const int value = text.toInt(good);
        *good = *good && value >= 0;
        return value;
    };
    const QString usage =
        QStringLiteral(
            "commands: status | fault NAME [on|off|N] | clear | cards N | bin N | unplug | plug "
            "| help; faults: %1")
            .arg(faultNames().join(QLatin1String(", ")));
    if (words.isEmpty()) {
        return answer(false, usage);
    }
    const QString verb = words.at(0).toLower();
    if (verb == QLatin1String("help")) {
        return answer(true, usage);
    }
    if (verb == QLatin1String("status") && words.size() == 1) {
        const QStringList faults = activeFaults(model.faults());
        return answer(
            true,
            QStringLiteral("status %1, cards %2, bin %3, card %4, %5 baud, door mode %6, "
                           "faults: %7")
                .arg(QString::fromLatin1(model.advancedStatus()))
                .arg(model.cards())
                .arg(model.binCards())
                .arg(QString::fromLatin1(placeName(model.cardPlace())))
                .arg(model.baudRate())
                .arg(QLatin1Char(model.doorMode()))
                .arg(faults.isEmpty() ? QStringLiteral("none") : faults.join(QLatin1Char(' '))));
    }
    if (verb == QLatin1String("clear") && words.size() == 1) {
        model.faults() = DispenserFaults{};
        return answer(true, QStringLiteral("all faults off"));
    }
    if ((verb == QLatin1String("unplug") || verb == QLatin1String("plug")) && words.size() == 1) {
        model.faults().unplugged = verb == QLatin1String("unplug");
        return answer(true, model.faults().unplugged ? QStringLiteral("unplugged")
                                                     : QStringLiteral("plugged in"));
    }
    if ((verb == QLatin1String("cards") || verb == QLatin1String("bin")) && words.size() == 2) {
        bool good = false;
        const int value = number(words.at(1), &good);
        if (!good) {
            return answer(false, QStringLiteral("%1 needs a count of 0 or more").arg(verb));
        }
        if (verb == QLatin1String("cards")) {
            model.setCards(value);
        } else {
            model.setBinCards(value);
        }
        return answer(true, QStringLiteral("%1 %2").arg(verb).arg(value));
    }
    if (verb == QLatin1String("fault") && (words.size() == 2 || words.size() == 3)) {
        const QString name = words.at(1).toLower();
        const QString setting = words.size() == 3 ? words.at(2).toLower() : QStringLiteral("on");
        bool on = true;
        int value = 0;
        if (setting == QLatin1String("off")) {
            on = false;
        } else if (setting != QLatin1String("on")) {
            bool good = false;
            value = number(setting, &good);
            if (!good) {
                return answer(
                    false,
                    QStringLiteral("\"%1\" is neither on, off nor a number").arg(words.at(2)));
            }
            on = value != 0 || name != QLatin1String("fail-every");
        }
        if (name == QLatin1String("fail-every") && on && value == 0) {
            return answer(false, QStringLiteral("fail-every needs a count: fault fail-every 3"));
        }
        if (!setFault(model.faults(), name, on, value)) {
            return answer(false, QStringLiteral("no fault \"%1\" with that setting; faults: %2")
                                     .arg(words.at(1), faultNames().join(QLatin1String(", "))));
        }
        return answer(true, QStringLiteral("fault %1 %2")
                                .arg(name, on ? QStringLiteral("on") : QStringLiteral("off")));
    }
    return answer(false,
                  QStringLiteral("\"%1\" means nothing here; %2").arg(line.trimmed(), usage));
}

}  // namespace k7::sim
