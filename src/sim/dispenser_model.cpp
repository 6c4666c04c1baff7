// The dispenser model's state and time: construction, the output queue, frame assembly from
// the host's bytes, and the status characters. The commands, the card's movement and the
// faults by name are in dispenser_commands.cpp, dispenser_motion.cpp and dispenser_faults.cpp.

#include "sim/dispenser_model.h"

#include "link/frame.h"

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
        QString note;
        if (output.bytes == QByteArray(1, Byte::ACK)) {
            note = QStringLiteral("ACK");
        } else if (output.bytes == QByteArray(1, Byte::NAK)) {
            note = QStringLiteral("NAK");
        }
        trace(output.at, false, output.bytes, note);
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

bool DispenserModel::stackerEmpty() const {
    return options_.faults.stackerEmpty || cards_ == 0;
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

}  // namespace k7::sim
