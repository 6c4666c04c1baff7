#include "link/qt_serial_port.h"
#include "link/device_presence.h"

#include "link/link_log.h"
#include "link/qt_serial_port_p.h"

#include <QScopedValueRollback>

#include <cmath>

namespace k7 {

namespace {

constexpr int kMaxReceivedCount = 32767;  // the count is a 16-bit number

QSerialPort::Parity toQtParity(char parity) {
    switch (parity) {
        case 'e':
            return QSerialPort::EvenParity;
        case 'o':
            return QSerialPort::OddParity;
        default:
            return QSerialPort::NoParity;
    }
}

}  // namespace

QtSerialPort::QtSerialPort(PortMap map) : map_(std::move(map)) {
    QObject::connect(&port_, &QSerialPort::errorOccurred, &port_,
                     [this](QSerialPort::SerialPortError error) { onPortError(error); });
}

QtSerialPort::~QtSerialPort() {
    close();
}

void QtSerialPort::setCommPort(int number) {
    requirePortNumber(number);
    requireClosed(isOpen());
    commPort_ = number;
}

void QtSerialPort::setSettings(const QString& text) {
    const QScopedValueRollback inOwnCall(inOwnCall_, true);
    settings_ = LineSettings::parseOrThrow(text);
    if (isOpen()) {
        applySettings();
    }
}

void QtSerialPort::applySettings() {
    const bool applied =
        port_.setBaudRate(settings_.baudRate) && port_.setParity(toQtParity(settings_.parity)) &&
        port_.setDataBits(static_cast<QSerialPort::DataBits>(settings_.dataBits)) &&
        port_.setStopBits(settings_.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
        port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!applied) {
        const QString reason = port_.errorString();
        port_.clearError();
        throw PortError(PortFailure::Unsupported,
                        QStringLiteral("%1 does not accept the settings %2: %3")
                            .arg(deviceName_, settings_.text(), reason));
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
    detail::checkDeviceBeforeOpen(commPort_, devicePath);
    // Opened by what it is, not by the name it was given (QSerialPort names its lock file after
    // the path it opens): a bench names its adapters by
    // their /dev/serial/by-id links, and a second console given another name of the same
    // device must find it taken.
    const QString systemPath = deviceBehind(devicePath);
    deviceName_ = systemPath == devicePath ? devicePath
                                           : QStringLiteral("%1 (%2)").arg(devicePath, systemPath);

    port_.clearError();
    port_.setPortName(systemPath);
    applySettings();  // stored until the device opens, which applies them
    if (port_.open(QIODevice::ReadWrite)) {
        if (!detail::lockOpenDevice(port_.handle())) {
            port_.close();
            throw PortError(PortFailure::PortInUse,
                            QStringLiteral("%1 is in use by another program%2: it holds a lock "
                                           "on the device")
                                .arg(deviceName_, detail::deviceHolder(systemPath)));
        }
        // Whatever waits in the line's buffer is the answer to someone else's command: a
        // console that was killed mid-exchange leaves its reply there, and the detection would
        // take it for its own.
        port_.clear(QSerialPort::Input);
        return;
    }

    const QSerialPort::SerialPortError error = port_.error();
    const QString reason = port_.errorString();
    port_.clearError();
    switch (error) {
        case QSerialPort::DeviceNotFoundError:
            throw PortError(
                PortFailure::NoSuchPort,
                QStringLiteral("COM%1: %2: %3").arg(commPort_).arg(deviceName_, reason));
        case QSerialPort::PermissionError:
            // Access was checked above, so this is the lock of another program or port.
            throw PortError(PortFailure::PortInUse,
                            QStringLiteral("%1 is in use by another program%2: %3")
                                .arg(deviceName_, detail::deviceHolder(systemPath), reason));
        case QSerialPort::UnsupportedOperationError:
            throw PortError(PortFailure::Unsupported,
                            QStringLiteral("%1 cannot run at %2: %3")
                                .arg(deviceName_, settings_.text(), reason));
        default:
            throw PortError(PortFailure::Other, QStringLiteral("%1: %2").arg(deviceName_, reason));
    }
}

void QtSerialPort::close() noexcept {
    if (port_.isOpen()) {
        port_.close();
        qCDebug(lcLink).noquote()
            << QStringLiteral("COM%1: closed %2").arg(QString::number(commPort_), deviceName_);
    }
    port_.clearError();
}

void QtSerialPort::requireOpen() const {
    if (!port_.isOpen()) {
        throw PortError(PortFailure::PortNotOpen, QStringLiteral("Port not open"));
    }
}

void QtSerialPort::checkDevice() {
    const QSerialPort::SerialPortError error = port_.error();
    switch (error) {
        case QSerialPort::NoError:
            return;
        case QSerialPort::TimeoutError:
            port_.clearError();
            return;
        case QSerialPort::ReadError:
        case QSerialPort::WriteError:
        case QSerialPort::ResourceError: {
            const PortError lost = deviceLost(port_.errorString());
            close();
            throw lost;
        }
        default: {
            const QString reason = port_.errorString();
            port_.clearError();
            throw PortError(PortFailure::Other, QStringLiteral("%1: %2").arg(deviceName_, reason));
        }
    }
}

PortError QtSerialPort::deviceLost(const QString& reason) const {
    PortError lost(PortFailure::DeviceLost,
                   QStringLiteral("%1 went away: %2").arg(deviceName_, reason));
    qCDebug(lcLink).noquote()
        << QStringLiteral("COM%1: %2").arg(QString::number(commPort_), lost.message());
    return lost;
}

void QtSerialPort::onPortError(QSerialPort::SerialPortError error) {
    // Inside our own calls checkDevice() reports the loss to the caller, and the caller may
    // still be using the port: it must not close under it.
    if (inOwnCall_ || !port_.isOpen()) {
        return;
    }
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) {
        return;
    }
    const PortError lost = deviceLost(port_.errorString());
    close();
    if (deviceLostListener_) {
        deviceLostListener_(lost);
    }
}

void QtSerialPort::pull() {
    port_.waitForReadyRead(0);
    checkDevice();
}

void QtSerialPort::write(const QByteArray& bytes) {
    const QScopedValueRollback inOwnCall(inOwnCall_, true);
    requireOpen();
    if (port_.write(bytes) != bytes.size()) {
        checkDevice();
        throw PortError(PortFailure::Other,
                        QStringLiteral("%1: the write was cut short").arg(deviceName_));
    }
    // Without an event loop the bytes sit in Qt's buffer until pushed out.
    port_.flush();
    while (port_.bytesToWrite() > 0) {
        if (!port_.waitForBytesWritten(1000)) {
            checkDevice();
            throw PortError(PortFailure::Other,
                            QStringLiteral("%1: the line did not take the bytes").arg(deviceName_));
        }
    }
    checkDevice();
}

int QtSerialPort::receivedCount() {
    const QScopedValueRollback inOwnCall(inOwnCall_, true);
    requireOpen();
    pull();
    return static_cast<int>(std::min<qint64>(port_.bytesAvailable(), kMaxReceivedCount));
}

QByteArray QtSerialPort::readAll() {
    const QScopedValueRollback inOwnCall(inOwnCall_, true);
    requireOpen();
    pull();
    return port_.readAll();
}

bool QtSerialPort::waitForInput(std::chrono::microseconds timeout) {
    const QScopedValueRollback inOwnCall(inOwnCall_, true);
    requireOpen();
    if (port_.bytesAvailable() > 0) {
        return true;
    }
    // Rounded up, so that a wait never ends just short of its deadline and goes round again.
    const qint64 milliseconds = (std::max<qint64>(timeout.count(), 0) + 999) / 1000;
    port_.waitForReadyRead(static_cast<int>(std::min<qint64>(milliseconds, INT32_MAX)));
    checkDevice();
    return port_.bytesAvailable() > 0;
}

SerialPort::InputWatch QtSerialPort::inputWatch() {
    InputWatch watch;
    if (port_.isOpen()) {
        watch.handle = static_cast<qintptr>(port_.handle());
    }
    return watch;
}

}  // namespace k7
