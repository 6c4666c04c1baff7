#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace k7 {

// Numeric codes of failed port operations. The console's handlers compare the first three;
// the others exist so that every failure still carries a code of its own.
namespace PortFailure {
constexpr int NoSuchPort = 8002;        // no usable device behind that port number
constexpr int PortInUse = 8005;         // the device is held by another program or port
constexpr int PortNotOpen = 8018;       // the operation needs an open port
constexpr int BadSettings = 8020;       // the settings text is malformed
constexpr int PermissionDenied = 8021;  // the user may not open the device
constexpr int DeviceLost = 8022;        // the device went away while open
constexpr int Unsupported = 8023;       // the device refuses the line settings or is no serial port
constexpr int Other = 8099;             // anything else the system reports
}  // namespace PortFailure

// A failed port operation: its code and the system's own words.
class PortError : public std::exception {
public:
    PortError(int code, QString message)
        : code_(code), message_(std::move(message)), utf8_(message_.toUtf8()) {}
    int code() const noexcept { return code_; }
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    int code_;
    QString message_;
    QByteArray utf8_;
};

// Line settings as one text: baud digits, parity letter, data-bit digit, stop-bit digit, with
// nothing between them ("9600n81", "38400e72").
struct LineSettings {
    qint32 baudRate = 9600;
    char parity = 'n';  // 'n', 'e' or 'o'
    int dataBits = 8;   // 5 to 8
    int stopBits = 1;   // 1 or 2

    static std::optional<LineSettings> parse(const QString& text);
    // The same, failing with BadSettings for a malformed text.
    static LineSettings parseOrThrow(const QString& text);
    QString text() const;
    bool operator==(const LineSettings&) const = default;
};

// The serial line to the dispenser. The console polls it: no events, no handshaking. Every
// failing member throws PortError.
class SerialPort {
public:
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 8;

    virtual ~SerialPort() = default;

    // The checks every port makes: a number from 1 to 8 (else NoSuchPort), and a port that is
    // not open yet (else PortInUse).
    static void requirePortNumber(int number);
    static void requireClosed(bool isOpen);

    // The port number, 1 for "COM1" to 8 for "COM8". Setting it on an open port fails with
    // PortInUse; a number outside 1 to 8 fails with NoSuchPort.
    virtual int commPort() const = 0;
    virtual void setCommPort(int number) = 0;

    // A malformed text fails with BadSettings and leaves the settings as they were.
    virtual QString settings() const = 0;
    virtual void setSettings(const QString& text) = 0;

    virtual void open() = 0;
    // Closing never fails; closing a closed port does nothing.
    virtual void close() noexcept = 0;
    virtual bool isOpen() const = 0;

    // Sends every byte in order without waiting for the dispenser.
    virtual void write(const QByteArray& bytes) = 0;
    // The number of received bytes waiting (at most 32767, as a 16-bit count).
    virtual int receivedCount() = 0;
    // Every waiting byte, in arrival order; empties the receive buffer.
    virtual QByteArray readAll() = 0;

    // Blocks until at least one received byte is waiting or the timeout passes, without
    // spinning. Tells whether input is waiting. Fails like receivedCount.
    virtual bool waitForInput(std::chrono::microseconds timeout) = 0;

    // What a wait may watch instead of blocking in the port: the system handle that turns
    // readable when input comes (-1 when there is none), and, for a port whose input comes at
    // times it knows, when it must be asked again at the latest. A port that tells neither is
    // asked again after a short slice.
    struct InputWatch {
        qintptr handle = -1;
        std::optional<std::chrono::microseconds> askAgainAt;  // on the monotonic clock
    };
    virtual InputWatch inputWatch() { return {}; }

    // Hears, once, with a DeviceLost failure, of a device that goes away while none of these
    // calls is using the port (an adapter unplugged while the console is idle); the port is
    // closed by then, so later calls fail with PortNotOpen. A loss found inside a call is that
    // call's own failure instead. The listener runs from the event loop and must not throw.
    // Ports that cannot lose their device never call it.
    virtual void setDeviceLostListener(std::function<void(const PortError&)> /*listener*/) {}
};

}  // namespace k7
