#pragma once

#include "link/serial_port.h"

#include <QMap>

namespace k7 {

// One port number space over several ports: chosen numbers go to ports of their own (the
// simulated dispenser on COM1), every other number to the default port (the real devices).
class RoutingSerialPort final : public SerialPort {
public:
    explicit RoutingSerialPort(SerialPort& others);

    // Sends the number to this port from now on.
    void route(int number, SerialPort& port);

    int commPort() const override { return number_; }
    void setCommPort(int number) override;
    QString settings() const override { return settings_; }
    void setSettings(const QString& text) override;
    void open() override;
    void close() noexcept override;
    bool isOpen() const override;
    void write(const QByteArray& bytes) override;
    int receivedCount() override;
    QByteArray readAll() override;
    bool waitForInput(std::chrono::microseconds timeout) override;
    InputWatch inputWatch() override;
    // Every port behind this one tells the listener; only the open one can lose its device.
    void setDeviceLostListener(std::function<void(const PortError&)> listener) override;

private:
    SerialPort& current() const { return target(number_); }
    SerialPort& target(int number) const;

    SerialPort& others_;
    QMap<int, SerialPort*> routes_;
    int number_ = 1;
    QString settings_ = QStringLiteral("9600n81");
    std::function<void(const PortError&)> deviceLostListener_;
};

}  // namespace k7
