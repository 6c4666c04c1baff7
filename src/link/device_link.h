#pragma once

#include "link/serial_port.h"
#include "link/waiter.h"
#include "platform/clock.h"

#include <QString>

#include <functional>

namespace k7 {

class LineDiagnostics;
class MonitorText;
class Prompts;
class Timer;

enum class ExchangeResult { Ok, Error };

// "OK" or "ERROR", as the exchange reports itself.
QString exchangeResultText(ExchangeResult result);

// The command handshake with the dispenser: the host writes the command frame, the dispenser
// acknowledges with ACK within about two seconds, and the host answers with ENQ, after which
// the dispenser sends its reply frame if the command has one. The exchange never reads that
// reply: whatever follows the acknowledge stays in the port's receive buffer for the caller.
class DeviceLink {
public:
    DeviceLink(SerialPort& port, Waiter& waiter, MonitorText& monitor, Prompts& prompts);

    SerialPort& port() { return port_; }
    Waiter& waiter() { return waiter_; }
    Clock& clock() { return waiter_.clock(); }

    // The background poll timer, which a port that turns out not to be open switches off.
    void setPollTimer(Timer* pollTimer) { pollTimer_ = pollTimer; }
    // Run once the operator has been told that the port is not open, after the poll stopped:
    // whatever else keeps talking to the dispenser on its own (an automatic test) stops too.
    void setPortNotOpenReaction(std::function<void()> reaction) {
        portNotOpenReaction_ = std::move(reaction);
    }
    // Told of every port failure the link reports, before Error_processK7 reacts to it, so that
    // a failure passed over in silence can still be explained somewhere.
    void setFailureListener(std::function<void(const PortError&)> listener) {
        failureListener_ = std::move(listener);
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

    // The one report of a port failure met while talking to the dispenser, whether the exchange
    // met it or a reader after the acknowledge: the failure listener explains it, then
    // Error_processK7 reacts to it.
    void reportFailure(const PortError& failure);

    // Pauses the handler for the given milliseconds of the tick counter. Sleeps; never spins.
    void Delay(qint32 milliseconds);

    // Sets ReplyDeadline to the time of day plus the given seconds, rounded half to even, and
    // returns the monotonic moment at which the time of day would reach it. Measuring the wait
    // on the monotonic clock keeps it 1.5 to 2.5 seconds long across midnight.
    Clock::Micros armReplyDeadline(float seconds = 2.0f);

    // The whole second, rounded half to even, of a time of day plus some seconds.
    static qint32 roundedDeadline(float timeOfDay, float seconds);

    // The time of day, in whole seconds, until which an acknowledge or reply is awaited.
    qint32 ReplyDeadline = 0;

private:
    // The reaction to a failed port operation: a port that is not open is reported to the
    // operator once and stops the poll (and the reaction above); anything else is passed over
    // in silence.
    void Error_processK7(int failureCode);

    ExchangeResult exchange(const QString& commandText, bool logged);

    SerialPort& port_;
    Waiter& waiter_;
    MonitorText& monitor_;
    Prompts& prompts_;
    Timer* pollTimer_ = nullptr;
    LineDiagnostics* diagnostics_ = nullptr;
    QString lastCommand_;
    std::function<void(const PortError&)> failureListener_;
    std::function<void()> portNotOpenReaction_;
};

}  // namespace k7
