#pragma once

#include "link/port_map.h"
#include "link/serial_port.h"

#include <memory>

namespace k7 {

namespace detail {
class SerialDevice;
}

// The serial port on a real device, used without an event loop: bytes are pulled from the
// device when the console asks for them or waits for them. The device I/O is the platform's
// (QSerialPort on Unix, the system's communications calls on Windows). A device that goes away
// while the console is idle (the adapter unplugged) closes the port once and tells the
// listener, where the platform can tell.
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
    bool isOpen() const override;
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
    // Runs one call on the open device; a device that went away is closed here, once, so that
    // later calls report a port that is not open.
    template <typename Call>
    auto onDevice(Call call);
    // The failure of a device gone away, told to the link's log.
    PortError deviceLost(const QString& reason) const;
    // The device went away by itself. Outside this port's own calls, a device gone away
    // would otherwise be reported again on every pass of the event loop.
    void onDeviceGone(const QString& reason);

    PortMap map_;
    // Declared before the port so that they outlive it and every signal it sends.
    std::function<void(const PortError&)> deviceLostListener_;
    bool inOwnCall_ = false;  // a call of the console is using the port: it checks the device
    std::unique_ptr<detail::SerialDevice> device_;
    int commPort_ = 1;
    LineSettings settings_;
    // The device as the port's messages name it: the path the operator gave, and the device
    // it leads to when that is another ("/dev/serial/by-id/usb-… (/dev/ttyUSB0)").
    QString deviceName_;
};

}  // namespace k7
