#include "link/device_link.h"

#include "link/frame.h"
#include "link/line_diagnostics.h"
#include "link/link_log.h"
#include "link/monitor_text.h"
#include "platform/prompts.h"

#include <cmath>

namespace k7 {

namespace {

// Why the exchange of `command` did not take what it read, if anything, as its acknowledge.
void logUnacknowledged(const QString& command, const QByteArray& received) {
    if (!lcLink().isDebugEnabled()) {
        return;
    }
    QString why;
    if (received.isEmpty()) {
        why = QStringLiteral("no answer by the deadline");
    } else if (received.at(0) == Byte::NAK) {
        why = QStringLiteral("NAK instead of acknowledge");
    } else if (received.at(0) == Byte::ACK) {
        why = QStringLiteral("acknowledge after the deadline, refused");
    } else {
        why = QString::fromLatin1(received.left(16).toHex(' ').toUpper()) +
              QStringLiteral(" where the acknowledge belongs");
    }
    qCDebug(lcLink).noquote() << command + QStringLiteral(": ") + why;
}

}  // namespace

QString exchangeResultText(ExchangeResult result) {
    return result == ExchangeResult::Ok ? QStringLiteral("OK") : QStringLiteral("ERROR");
}

DeviceLink::DeviceLink(SerialPort& port, Waiter& waiter, MonitorText& monitor, Prompts& prompts)
    : port_(port), waiter_(waiter), monitor_(monitor), prompts_(prompts) {
    port_.setDeviceLostListener(
        [this](const PortError& failure) { reportFailure(failure, PortFaultSite::Idle); });
}

DeviceLink::~DeviceLink() {
    port_.setDeviceLostListener({});
}

ExchangeResult DeviceLink::Host_Command_UnitK7(const QString& commandText) {
    return exchange(commandText, true);
}

ExchangeResult DeviceLink::Host_Command_Unit_timeK7(const QString& commandText) {
    return exchange(commandText, false);
}

qint32 DeviceLink::roundedDeadline(float timeOfDay, float seconds) {
    const float target = timeOfDay + seconds;
    return static_cast<qint32>(std::nearbyint(target));  // the default rounding is half to even
}

Clock::Micros DeviceLink::armReplyDeadline(float seconds) {
    const float now = clock().timeOfDay();
    const Clock::Micros started = clock().monotonic();
    ReplyDeadline = roundedDeadline(now, seconds);
    const double remaining = static_cast<double>(ReplyDeadline) - static_cast<double>(now);
    return started + Clock::Micros(static_cast<qint64>(std::llround(remaining * 1e6)));
}

ExchangeResult DeviceLink::exchange(const QString& commandText, bool logged) {
    lastCommand_ = commandText;
    if (logged && !monitor_.recordData()) {
        monitor_.clear();
    }
    const QByteArray frame = buildCommandFrame(commandBytes(commandText));
    if (logged) {
        monitor_.append(sendLine(frame));
    }

    try {
        port_.write(frame);
        const Clock::Micros end = armReplyDeadline();

        QByteArray received;
        for (;;) {
            if (clock().monotonic() >= end) {
                break;
            }
            if (port_.receivedCount() != 0) {
                received = port_.readAll();
                if (logged) {
                    monitor_.append(QStringLiteral("RD: "));
                }
                break;
            }
            waiter_.waitForInput(port_, end);
        }

        // A byte read in the very last moment does not count once the deadline has passed.
        const bool inTime = clock().monotonic() < end;
        const bool acknowledged = inTime && !received.isEmpty() && received.at(0) == Byte::ACK;
        // Only told, never asked: a silence leaves this command's acknowledge owed, and the
        // diagnostics judge whether the next exchange's first byte is that late acknowledge.
        if (diagnostics_ != nullptr) {
            if (received.isEmpty()) {
                diagnostics_->nothingReceived(commandText, kReplyDeadlineSeconds);
            } else {
                diagnostics_->answerRead(commandText, received, inTime);
            }
        }
        if (acknowledged) {
            if (logged) {
                monitor_.append(hexByteText(static_cast<quint8>(Byte::ACK)) +
                                QStringLiteral("\r\n"));
            }
            port_.write(QByteArray(1, Byte::ENQ));
            if (logged) {
                monitor_.append(QStringLiteral("SD: ") +
                                hexByteText(static_cast<quint8>(Byte::ENQ)) +
                                QStringLiteral("\r\n"));
            }
            return ExchangeResult::Ok;
        }
        logUnacknowledged(commandText, received);
    } catch (const PortError& failure) {
        qCDebug(lcLink).noquote() << QStringLiteral("%1: the exchange failed on the port (%2): %3")
                                         .arg(commandText, QString::number(failure.code()),
                                              failure.message());
        reportFailure(failure);
    }

    if (logged) {
        monitor_.append(QStringLiteral("\r\n"));
    }
    return ExchangeResult::Error;
}

void DeviceLink::reportFailure(const PortError& failure, PortFaultSite site) {
    const PortFault fault{failure, site};
    if (explanation_) {
        explanation_(fault);
    }
    if (site == PortFaultSite::Exchange) {
        Error_processK7(failure.code());
    }
    for (const std::function<void(const PortFault&)>& listener : listeners_) {
        listener(fault);
    }
}

void DeviceLink::Error_processK7(int failureCode) {
    if (failureCode != PortFailure::PortNotOpen) {
        return;
    }
    prompts_.showMessage(QStringLiteral("Setup Comm. Port first"), QStringLiteral("Caution"),
                         PromptIcon::Exclamation);
}

void DeviceLink::Delay(qint32 milliseconds) {
    Clock& time = clock();
    const quint32 start = time.tickCount();
    for (;;) {
        // Unsigned difference: correct across the 32-bit wrap of the tick counter.
        const quint32 elapsed = time.tickCount() - start;
        if (static_cast<qint64>(elapsed) >= static_cast<qint64>(milliseconds)) {
            return;
        }
        const qint64 remaining = static_cast<qint64>(milliseconds) - static_cast<qint64>(elapsed);
        waiter_.sleepUntil(time.monotonic() + std::chrono::milliseconds(remaining));
    }
}

}  // namespace k7
