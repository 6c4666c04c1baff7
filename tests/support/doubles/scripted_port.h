#pragma once

#include "link/serial_port.h"
#include "support/doubles/virtual_clock.h"

#include <QByteArray>
#include <QList>
#include <QMap>

#include <functional>

namespace k7::testing {

// A serial port for tests on virtual time. Records what the host writes, with the time;
// delivers scripted input at scripted times; fails any operation on request.
class ScriptedPort final : public SerialPort {
public:
    enum class Operation { SetCommPort, SetSettings, Open, Write, ReceivedCount, ReadAll, Wait };

    struct Written {
        Clock::Micros at;
        QByteArray bytes;
    };

    explicit ScriptedPort(VirtualClock& clock, bool startOpen = true)
        : clock_(clock), open_(startOpen) {}

    // Input that arrives at the given moment, or a delay after now.
    void scheduleInput(Clock::Micros at, const QByteArray& bytes);
    void inputAfter(Clock::Micros delay, const QByteArray& bytes) {
        scheduleInput(clock_.monotonic() + delay, bytes);
    }
    // Called with every write, after it is recorded: the place to script the dispenser.
    std::function<void(const QByteArray&)> onWrite;
    // Virtual time that passes inside readAll, as if the read took that long.
    Clock::Micros readAllTakes{0};

    // The next `times` calls of the operation fail with the code.
    void failOn(Operation operation, int code, int times = 1);

    const QList<Written>& written() const { return written_; }
    QByteArray allWritten() const;
    int waitCalls() const { return waitCalls_; }

    int commPort() const override { return commPort_; }
    void setCommPort(int number) override;
    QString settings() const override { return settings_; }
    void setSettings(const QString& text) override;
    void open() override;
    void close() noexcept override { open_ = false; }
    bool isOpen() const override { return open_; }
    void write(const QByteArray& bytes) override;
    int receivedCount() override;
    QByteArray readAll() override;
    bool waitForInput(std::chrono::microseconds timeout) override;

private:
    struct Pending {
        Clock::Micros at;
        QByteArray bytes;
    };
    void maybeFail(Operation operation);
    void requireOpen() const;
    QByteArray arrived() const;

    VirtualClock& clock_;
    bool open_;
    int commPort_ = 1;
    QString settings_ = QStringLiteral("9600n81");
    QList<Pending> pending_;
    QList<Written> written_;
    QMap<Operation, QPair<int, int>> failures_;  // operation -> (code, remaining times)
    int waitCalls_ = 0;
};

}  // namespace k7::testing
