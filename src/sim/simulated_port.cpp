#include "sim/simulated_port.h"

namespace k7::sim {

namespace {
constexpr int kMaxReceivedCount = 32767;  // the count is a 16-bit number
}

SimulatedPort::SimulatedPort(Clock& clock, DispenserOptions options)
    : clock_(clock),
      ownModel_(std::make_unique<DispenserModel>(std::move(options))),
      model_(*ownModel_),
      dispenserPort_(1) {}

SimulatedPort::SimulatedPort(Clock& clock, DispenserModel& model, int dispenserPort)
    : clock_(clock), model_(model), dispenserPort_(dispenserPort) {}

SimulatedPort::~SimulatedPort() = default;

void SimulatedPort::setCommPort(int number) {
    requirePortNumber(number);
    requireClosed(open_);
    commPort_ = number;
}

void SimulatedPort::setSettings(const QString& text) {
    settings_ = LineSettings::parseOrThrow(text);
}

void SimulatedPort::open() {
    requireClosed(open_);
    if (commPort_ != dispenserPort_) {
        throw PortError(PortFailure::NoSuchPort,
                        QStringLiteral("COM%1 has no device (the simulated dispenser is on COM%2)")
                            .arg(commPort_)
                            .arg(dispenserPort_));
    }
    if (model_.faults().unplugged) {
        throw PortError(
            PortFailure::NoSuchPort,
            QStringLiteral("COM%1: the simulated dispenser is unplugged").arg(commPort_));
    }
    // Whatever the dispenser sent while nobody listened is gone.
    model_.takeOutput(clock_.monotonic());
    received_.clear();
    open_ = true;
}

void SimulatedPort::close() noexcept {
    open_ = false;
    received_.clear();
}

void SimulatedPort::requireOpen() {
    if (!open_) {
        throw PortError(PortFailure::PortNotOpen, QStringLiteral("Port not open"));
    }
    if (model_.faults().unplugged) {
        close();
        model_.dropOutput();
        throw PortError(PortFailure::DeviceLost,
                        QStringLiteral("COM%1 went away: the simulated dispenser was unplugged")
                            .arg(commPort_));
    }
}

bool SimulatedPort::lineMatches() const {
    return !model_.options().checkBaudRate || settings_.baudRate == model_.baudRate();
}

void SimulatedPort::pump() {
    const QByteArray bytes = model_.takeOutput(clock_.monotonic());
    if (!bytes.isEmpty() && lineMatches()) {
        received_.append(bytes);
    }
}

void SimulatedPort::write(const QByteArray& bytes) {
    requireOpen();
    const Clock::Micros now = clock_.monotonic();
    // Let the dispenser send what was due before the host's bytes arrive.
    pump();
    model_.receive(bytes, now, settings_.baudRate);
}

int SimulatedPort::receivedCount() {
    requireOpen();
    pump();
    return static_cast<int>(std::min<qsizetype>(received_.size(), kMaxReceivedCount));
}

QByteArray SimulatedPort::readAll() {
    requireOpen();
    pump();
    QByteArray bytes;
    bytes.swap(received_);
    return bytes;
}

bool SimulatedPort::waitForInput(std::chrono::microseconds timeout) {
    requireOpen();
    pump();
    const Clock::Micros end = clock_.monotonic() + std::max(timeout, Clock::Micros{0});
    while (received_.isEmpty()) {
        const Clock::Micros now = clock_.monotonic();
        if (now >= end) {
            break;
        }
        Clock::Micros wakeAt = end;
        if (const std::optional<Clock::Micros> due = model_.nextDue(); due && *due < wakeAt) {
            wakeAt = std::max(*due, now);
        }
        if (wakeAt > now) {
            clock_.sleepFor(wakeAt - now);
        }
        // Whatever fell due is taken now, so the next due time always lies ahead.
        requireOpen();
        pump();
    }
    return !received_.isEmpty();
}

SerialPort::InputWatch SimulatedPort::inputWatch() {
    InputWatch watch;
    if (isOpen()) {
        // Nothing due means nothing comes until the console writes again.
        watch.askAgainAt = model_.nextDue().value_or(Clock::Micros::max());
    }
    return watch;
}

}  // namespace k7::sim
