#pragma once

#include "link/serial_port.h"
#include "platform/clock.h"
#include "sim/dispenser_model.h"

#include <memory>

namespace k7::sim {

// The simulated dispenser attached in-process, as a serial port. It behaves like a real port:
// operations on a closed port fail with PortNotOpen (8018), opening a port number with no
// dispenser behind it fails with NoSuchPort (8002), a malformed settings text with
// BadSettings, and a dispenser that is unplugged while the port is open fails the next
// operation with DeviceLost and closes the port.
//
// The line works only while the host's baud rate matches the dispenser's: after a "CS"
// command the dispenser listens at the new rate, and a host that stays at the old one gets no
// answer until it closes the port and opens it again with the new settings.
//
// Waiting never spins: waitForInput sleeps on the clock until the dispenser's next output or
// state change, or until the timeout. A VirtualClock simply moves on; the SystemClock sleeps.
//
// The console's "--simulate" option:
//     k7::SystemClock clock;
//     k7::sim::SimulatedPort port(clock);            // the dispenser on COM1, 50 cards
// Tests:
//     k7::VirtualClock clock;
//     k7::sim::DispenserModel dispenser(options);
//     k7::sim::SimulatedPort port(clock, dispenser); // shares the model with the test
class SimulatedPort final : public SerialPort {
public:
    // A port that owns a dispenser made from the options, answering on COM1.
    explicit SimulatedPort(Clock& clock, DispenserOptions options = {});
    // A port over a dispenser owned by the caller, answering on the given port number.
    SimulatedPort(Clock& clock, DispenserModel& model, int dispenserPort = 1);
    ~SimulatedPort() override;

    DispenserModel& model() { return model_; }
    // The port number the dispenser answers on.
    int dispenserPort() const { return dispenserPort_; }

    int commPort() const override { return commPort_; }
    void setCommPort(int number) override;
    QString settings() const override { return settings_.text(); }
    void setSettings(const QString& text) override;
    void open() override;
    void close() noexcept override;
    bool isOpen() const override { return open_; }
    void write(const QByteArray& bytes) override;
    int receivedCount() override;
    QByteArray readAll() override;
    bool waitForInput(std::chrono::microseconds timeout) override;
    // The dispenser's next output is due at a known time.
    InputWatch inputWatch() override;

private:
    void requireOpen();
    // Moves everything the dispenser has sent by now into the receive buffer; output sent at
    // another baud rate than the host's is lost on the line.
    void pump();
    bool lineMatches() const;

    Clock& clock_;
    std::unique_ptr<DispenserModel> ownModel_;
    DispenserModel& model_;
    int dispenserPort_;
    int commPort_ = 1;
    LineSettings settings_;
    bool open_ = false;
    QByteArray received_;
};

}  // namespace k7::sim
