/*
 * Hands port calls to the port routed for the current number, or to the default port when that
 * number has no route. The number and settings are kept here as well, starting from the default
 * port's, so that they outlast a switch: choosing a number carries the settings over to the port
 * behind it.
 */
#include "link/routing_serial_port.h"

namespace k7 {

RoutingSerialPort::RoutingSerialPort(SerialPort& others) : others_(others) {
    number_ = others.commPort();
    settings_ = others.settings();
}

void RoutingSerialPort::route(int number, SerialPort& port) {
    routes_.insert(number, &port);
    // A port routed after the listener was set gets it here; one routed earlier gets it from
    // setDeviceLostListener, so either order works.
    if (deviceLostListener_) {
        port.setDeviceLostListener(deviceLostListener_);
    }
}

SerialPort& RoutingSerialPort::target(int number) const {
    return *routes_.value(number, &others_);
}

void RoutingSerialPort::setCommPort(int number) {
    if (isOpen()) {
        throw PortError(
            PortFailure::PortInUse,
            QStringLiteral("COM%1 is open; close it before choosing another port").arg(number_));
    }
    // Checked first because target() turns any number without a route into the default port.
    if (number < kFirstPort || number > kLastPort) {
        throw PortError(PortFailure::NoSuchPort, QStringLiteral("There is no COM%1").arg(number));
    }
    SerialPort& next = target(number);
    next.setCommPort(number);
    if (next.settings() != settings_) {
        next.setSettings(settings_);
    }
    // Assigned last: if the next port throws above, current() still picks the previous one.
    number_ = number;
}

void RoutingSerialPort::setSettings(const QString& text) {
    current().setSettings(text);
    // Read back from the port, so a refused text leaves the old settings.
    settings_ = current().settings();
}

void RoutingSerialPort::open() {
    current().open();
}

void RoutingSerialPort::close() noexcept {
    current().close();
}

bool RoutingSerialPort::isOpen() const {
    return current().isOpen();
}

void RoutingSerialPort::write(const QByteArray& bytes) {
    current().write(bytes);
}

int RoutingSerialPort::receivedCount() {
    return current().receivedCount();
}

QByteArray RoutingSerialPort::readAll() {
    return current().readAll();
}

bool RoutingSerialPort::waitForInput(std::chrono::microseconds timeout) {
    return current().waitForInput(timeout);
}

SerialPort::InputWatch RoutingSerialPort::inputWatch() {
    return current().inputWatch();
}

void RoutingSerialPort::setDeviceLostListener(std::function<void(const PortError&)> listener) {
    deviceLostListener_ = std::move(listener);
    others_.setDeviceLostListener(deviceLostListener_);
    for (SerialPort* port : std::as_const(routes_)) {
        port->setDeviceLostListener(deviceLostListener_);
    }
}

}  // namespace k7
