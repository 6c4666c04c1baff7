#include "link/qt_serial_port.h"
#include "link/device_presence.h"

#include "link/link_log.h"
#include "link/qt_serial_port_p.h"

#include <QScopedValueRollback>

#include <algorithm>

namespace k7 {

namespace {

constexpr int kMaxReceivedCount = 32767;  // the count is a 16-bit number

}  // namespace

QtSerialPort::QtSerialPort(PortMap map)
    : map_(std::move(map)), device_(detail::makeSerialDevice()) {
    device_->setGoneListener([this](const QString& reason) { onDeviceGone(reason); });
}

QtSerialPort::~QtSerialPort() {
    close();
}

bool QtSerialPort::isOpen() const {
    return device_->isOpen();
}

void QtSerialPort::setCommPort(int number) {
    requirePortNumber(number);
    requireClosed(isOpen());
    commPort_ = number;
}

void QtSerialPort::setSettings(const QString& text) {
    const QScopedValueRollback inOwnCall(inOwnCall_, true);
    const LineSettings settings = LineSettings::parseOrThrow(text);
    settings_ = settings;
    if (isOpen()) {
        device_->applySettings(settings_);
    }
}

void QtSerialPort::open() {
    const QScopedValueRollback inOwnCall(inOwnCall_, true);
    try {
        openDevice();
    } catch (const PortError& failure) {
        qCDebug(lcLink).noquote() << QStringLiteral("COM%1: not opened (%2): %3")
                                         .arg(QString::number(commPort_),
                                              QString::number(failure.code()), failure.message());
        throw;
    }
    qCDebug(lcLink).noquote() << QStringLiteral("COM%1: opened %2 at %3")
                                     .arg(QString::number(commPort_), deviceName_,
                                          settings_.text());
}

void QtSerialPort::openDevice() {
    requireClosed(isOpen());
    const std::optional<PortMap::Device> device = map_.device(commPort_);
    if (!device) {
        throw PortError(PortFailure::NoSuchPort,
                        QStringLiteral("COM%1 has no device (map one with --port COM%1=DEVICE)")
                            .arg(commPort_));
    }
    const QString devicePath = device->path;
    // Opened by what it is, not by the name it was given: a bench names its adapters by their
    // /dev/serial/by-id links, and a second console given another name of the same device
    // must find it taken.
    const QString systemPath = deviceBehind(devicePath);
    deviceName_ = systemPath == devicePath ? devicePath
                                           : QStringLiteral("%1 (%2)").arg(devicePath, systemPath);
    device_->open(commPort_, systemPath, deviceName_, settings_);
}

void QtSerialPort::close() noexcept {
    if (device_->isOpen()) {
        device_->close();
        qCDebug(lcLink).noquote()
            << QStringLiteral("COM%1: closed %2").arg(QString::number(commPort_), deviceName_);
    }
}

void QtSerialPort::requireOpen() const {
    if (!device_->isOpen()) {
        throw PortError(PortFailure::PortNotOpen, QStringLiteral("Port not open"));
    }
}

template <typename Call>
auto QtSerialPort::onDevice(Call call) {
    const QScopedValueRollback inOwnCall(inOwnCall_, true);
    requireOpen();
    try {
        return call();
    } catch (const PortError& failure) {
        if (failure.code() != PortFailure::DeviceLost) {
            throw;
        }
        const PortError lost = deviceLost(failure.message());
        close();
        throw lost;
    }
}

PortError QtSerialPort::deviceLost(const QString& reason) const {
    PortError lost(PortFailure::DeviceLost,
                   QStringLiteral("%1 went away: %2").arg(deviceName_, reason));
    qCDebug(lcLink).noquote()
        << QStringLiteral("COM%1: %2").arg(QString::number(commPort_), lost.message());
    return lost;
}

void QtSerialPort::onDeviceGone(const QString& reason) {
    // Inside our own calls the call itself reports the loss to the caller, and the caller may
    // still be using the port: it must not close under it.
    if (inOwnCall_ || !device_->isOpen()) {
        return;
    }
    const PortError lost = deviceLost(reason);
    close();
    if (deviceLostListener_) {
        deviceLostListener_(lost);
    }
}

void QtSerialPort::write(const QByteArray& bytes) {
    onDevice([&] { device_->write(bytes); });
}

int QtSerialPort::receivedCount() {
    return onDevice([&] {
        return static_cast<int>(std::min<qint64>(device_->receivedCount(), kMaxReceivedCount));
    });
}

QByteArray QtSerialPort::readAll() {
    return onDevice([&] { return device_->readAll(); });
}

bool QtSerialPort::waitForInput(std::chrono::microseconds timeout) {
    return onDevice([&] { return device_->waitForInput(timeout); });
}

SerialPort::InputWatch QtSerialPort::inputWatch() {
    InputWatch watch;
    if (device_->isOpen()) {
        watch.handle = device_->watchHandle();
    }
    return watch;
}

}  // namespace k7
