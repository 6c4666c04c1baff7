#pragma once

#include "link/serial_port.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

// The platform part of the serial port adapter: the device I/O itself. Each platform has its
// own qt_serial_port_<platform>.cpp, which the build picks: QSerialPort on Unix, the system's
// communications calls on Windows. The adapter keeps what is the same everywhere (the port
// number and its map, the settings text, the log lines, closing a device gone away once).
namespace k7::detail {

class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Opens the device at `path` (the system's name of it) with the settings; `name` is how
    // the messages name it. Fails with NoSuchPort, PermissionDenied, PortInUse (another
    // program or port holds it), Unsupported or Other, in words that tell the operator what
    // to do.
    virtual void open(int commPort, const QString& path, const QString& name,
                      const LineSettings& settings) = 0;
    virtual void close() noexcept = 0;
    virtual bool isOpen() const = 0;
    // Applies the settings to the open device; fails with Unsupported.
    virtual void applySettings(const LineSettings& settings) = 0;

    // These fail with DeviceLost, its message the system's bare reason, for a device gone
    // away (the adapter closes it and names it), or with Other.
    virtual void write(const QByteArray& bytes) = 0;
    virtual qint64 receivedCount() = 0;
    virtual QByteArray readAll() = 0;
    virtual bool waitForInput(std::chrono::microseconds timeout) = 0;

    // The handle a wait may watch for input instead of blocking here; -1 when there is none
    // that the window's wait can watch.
    virtual qintptr watchHandle() const = 0;

    // Told, from the event loop, the system's reason when the open device goes away by itself.
    virtual void setGoneListener(std::function<void(const QString& reason)> listener) = 0;
};

std::unique_ptr<SerialDevice> makeSerialDevice();

// The process that holds the device (the system's path, /dev/ttyUSB0) open for itself, as
// " (process 1234)", or empty when none can be named: the holder of a lock on the device
// itself, else the process a serial port's lock file names.
QString deviceHolder(const QString& systemPath);

}  // namespace k7::detail
