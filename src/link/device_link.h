#pragma once

#include "link/serial_port.h"
#include "link/waiter.h"
#include "platform/clock.h"

#include <QString>

#include <functional>
#include <vector>

namespace k7 {

class LineDiagnostics;
class MonitorText;
class Prompts;

enum class ExchangeResult { Ok, Error };

// "OK" or "ERROR", as the exchange reports itself.
QString exchangeResultText(ExchangeResult result);

// Where a port failure was met.
enum class PortFaultSite {
    // The settings dialog's OK: choosing the port and its settings, opening it, and the probe's
    // reply after the acknowledge.
    Opening,
    // An exchange, or a reader of the reply after its acknowledge.
    Exchange,
    // Nothing was using the port: the device went away while the console sat idle.
    Idle,
};

// A port failure as the link reports it: what failed, and where.
struct PortFault {
    PortError failure;
    PortFaultSite site;

    int code() const { return failure.code(); }
    // An exchange found the port not open: the operator has had the "Setup Comm. Port first"
    // box, and whatever talks to the dispenser on its own stops.
    bool portNotOpen() const {
        return site == PortFaultSite::Exchange && code() == PortFailure::PortNotOpen;
    }
};

// The command handshake with the dispenser: the host writes the command frame, the dispenser
// acknowledges with ACK within about two seconds, and the host answers with ENQ, after which
// the dispenser sends its reply frame if the command has one. The exchange never reads that
// reply: whatever follows the acknowledge stays in the port's receive buffer for the caller.
class DeviceLink {
public:
    // The link hears of the port's device going away while idle, until it is destroyed.
    DeviceLink(SerialPort& port, Waiter& waiter, MonitorText& monitor, Prompts& prompts);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    SerialPort& port() { return port_; }
    Waiter& waiter() { return waiter_; }
    Clock& clock() { return waiter_.clock(); }

    // What the operator is told of a port failure, first thing: a box of its own, or the reason
    // in the status bar line. Error_processK7's box for a port that is not open follows it.
    void setExplanation(std::function<void(const PortFault&)> explanation) {
        explanation_ = std::move(explanation);
    }
    // Hears of every port failure once the operator was told, after the listeners added before:
    // the poll and the automatic test stop on a port that is not open, the console watches for
    // a lost device to come back.
    void addFailureListener(std::function<void(const PortFault&)> listener) {
        listeners_.push_back(std::move(listener));
    }

    // Told what each exchange finds where the acknowledge belongs, and what the reply readers
    // interpret; null: nobody is told. It changes nothing the exchange does.
    void setDiagnostics(LineDiagnostics* diagnostics) { diagnostics_ = diagnostics; }
    LineDiagnostics* diagnostics() const { return diagnostics_; }
    // The command of the latest exchange, whose reply a reader reads next.
    const QString& lastCommand() const { return lastCommand_; }

    // The logged exchange: clears the monitor first unless "Record Data" is on, and logs the
    // frame sent, the acknowledge received and the enquiry sent.
    ExchangeResult Host_Command_UnitK7(const QString& commandText);
    // The quiet exchange of the background poll: the same handshake, nothing logged.
    ExchangeResult Host_Command_Unit_timeK7(const QString& commandText);

    // The one report of every port failure, whoever met it: the exchange, a reader after the
    // acknowledge, the settings dialog opening the port, or the port itself when its device
    // went away while idle. The explanation comes first, then Error_processK7's box, then the
    // listeners in the order they were added.
    void reportFailure(const PortError& failure, PortFaultSite site = PortFaultSite::Exchange);

    // Pauses the handler for the given milliseconds of the tick counter. Sleeps; never spins.
    void Delay(qint32 milliseconds);

    // How long an exchange waits for the dispenser's acknowledge, about (see armReplyDeadline).
    static constexpr int kReplyDeadlineSeconds = 2;

    // Sets ReplyDeadline to the time of day plus the given seconds, rounded half to even, and
    // returns the monotonic moment at which the time of day would reach it. Measuring the wait
    // on the monotonic clock keeps it 1.5 to 2.5 seconds long across midnight.
    Clock::Micros armReplyDeadline(float seconds = kReplyDeadlineSeconds);

    // The whole second, rounded half to even, of a time of day plus some seconds.
    static qint32 roundedDeadline(float timeOfDay, float seconds);

    // The time of day, in whole seconds, until which an acknowledge or reply is awaited.
    qint32 ReplyDeadline = 0;

private:
    // The exchanges' reaction to a failed port operation: a port that is not open is reported to
    // the operator in a box, once per exchange; anything else is passed over in silence here.
    void Error_processK7(int failureCode);

    ExchangeResult exchange(const QString& commandText, bool logged);

    SerialPort& port_;
    Waiter& waiter_;
    MonitorText& monitor_;
    Prompts& prompts_;
    LineDiagnostics* diagnostics_ = nullptr;
    QString lastCommand_;
    std::function<void(const PortFault&)> explanation_;
    std::vector<std::function<void(const PortFault&)>> listeners_;
};

}  // namespace k7
