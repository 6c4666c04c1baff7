#pragma once

#include "link/port_map.h"
#include "link/serial_port.h"

#include <QSerialPort>

namespace k7 {

// The serial port on a real device, through QSerialPort used without an event loop: bytes are
// pulled from the device when the console asks for them or waits for them. An open QSerialPort
// still watches its device from the event loop, though; a device that goes away there (the
// adapter unplugged while the console is idle) closes the port once and tells the listener.
class QtSerialPort final : public SerialPort {
public:
    explicit QtSerialPort(PortMap map = {});
    ~QtSerialPort() override;

    void setPortMap(PortMap map) { map_ = std::move(map); }
    const PortMap& portMap() const { return map_; }

    int commPort() const override { return commPort_; }
    void setCommPort(int number) override;
    QString settings() const override { return settings_.text(); }
    void setSettings(const QString& text) override;
    void open() override;
    void close() noexcept override;
    bool isOpen() const override { return port_.isOpen(); }
    void write(const QByteArray& bytes) override;
    int receivedCount() override;
    QByteArray readAll() override;
    bool waitForInput(std::chrono::microseconds timeout) override;
    InputWatch inputWatch() override;
    void setDeviceLostListener(std::function<void(const PortError&)> listener) override {
        deviceLostListener_ = std::move(listener);
    }

private:
    // open() without its log lines.
    void openDevice();
    void requireOpen() const;
    void applySettings();
    // Pulls whatever the device has into the port's buffer without blocking.
    void pull();
    // Turns a sticky error left by the last call into a failure; a device that went away is
    // closed here, once, so that later calls report a port that is not open.
    void checkDevice();
    // The failure of a device gone away, told to the link's log.
    PortError deviceLost(const QString& reason) const;
    // An error the port reports by itself. Outside this port's own calls, a device gone away
    // would otherwise be reported again on every pass of the event loop.
    void onPortError(QSerialPort::SerialPortError error);

    PortMap map_;
    // Declared before the port so that they outlive it and every signal it sends.
    std::function<void(const PortError&)> deviceLostListener_;
    bool inOwnCall_ = false;  // a call of the console is using the port: it checks the device
    QSerialPort port_;
    int commPort_ = 1;
    LineSettings settings_;
    // The device as the port's messages name it: the path the operator gave, and the device
    // it leads to when that is another ("/dev/serial/by-id/usb-… (/dev/ttyUSB0)").
    QString deviceName_;
};

}  // namespace k7
