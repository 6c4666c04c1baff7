#include "link/qt_serial_port_p.h"

#include "link/serial_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>

namespace k7::detail {

namespace {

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

// Checks, before QSerialPort opens it, that the device mapped to COM`commPort` exists and that
// the user may read and write it: fails with NoSuchPort or PermissionDenied, with words that
// tell the operator what to do. QSerialPort's own PermissionError does not tell access refused
// from a device locked by another program; after this check it means the lock.
void checkDeviceBeforeOpen(int commPort, const QString& devicePath) {
    const QFileInfo device(devicePath);
    if (!device.exists()) {
        // A link left behind by an adapter that was unplugged, or by a simulator that ended.
        const QString danglingTarget =
            device.isSymLink()
                ? QStringLiteral(" (a link to %1, which is not there)").arg(device.symLinkTarget())
                : QString();
        throw PortError(PortFailure::NoSuchPort,
                        QStringLiteral("COM%1: the device %2 does not exist%3")
                            .arg(QString::number(commPort), devicePath, danglingTarget));
    }
    const QByteArray nativePath = QFile::encodeName(devicePath);
    if (::access(nativePath.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        throw PortError(
            PortFailure::PermissionDenied,
            QStringLiteral("Permission denied on %1: the user needs read and write access "
                           "to it (for example membership of the 'dialout' group)")
                .arg(devicePath));
    }
}

// Takes the open device for this process alone, whatever its name and whoever the user: an
// advisory lock on the device itself, which programs that lock the device rather than write a
// lock file respect too, and which root does not pass by as it passes the terminal's
// exclusive mode. False when another holds it.
bool lockOpenDevice(qintptr handle) {
    int result = 0;
    do {
        result = ::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    // A device that takes no locks at all cannot be guarded this way; the lock file still is.
    return result == 0 || errno != EWOULDBLOCK;
}

namespace {

bool processRuns(qint64 pid) {
    return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// The holder of a lock on the device itself, from the system's table of locks: lines such as
// "3: FLOCK  ADVISORY  WRITE 1234 00:1e:5 0 EOF", the device's major and minor number of its
// file system in hexadecimal and its inode.
qint64 lockHolder(const struct stat& device) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return 0;
    }
    const QString file = QStringLiteral("%1:%2:%3")
                             .arg(major(device.st_dev), 2, 16, QLatin1Char('0'))
                             .arg(minor(device.st_dev), 2, 16, QLatin1Char('0'))
                             .arg(static_cast<qulonglong>(device.st_ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A process waiting for the lock is listed with "->" and holds nothing.
        if (fields.size() >= 6 && fields.at(1) == "FLOCK" && fields.at(3) == "WRITE" &&
            QString::fromLatin1(fields.at(5)) == file) {
            return fields.at(4).toLongLong();
        }
    }
    return 0;
}

// The process a serial port's lock file names on its first line: LCK..ttyUSB0, LCK..pts_5.
qint64 lockFileHolder(const QString& systemPath) {
    QString name = systemPath;
    if (name.startsWith(QLatin1String("/dev/"))) {
        name = name.mid(5);
    }
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const QString& folder :
         {QStringLiteral("/run/lock"), QStringLiteral("/var/lock"), QDir::tempPath()}) {
        QFile lock(folder + QStringLiteral("/LCK..") + name);
        if (lock.open(QIODevice::ReadOnly)) {
            const qint64 pid = lock.readLine().trimmed().toLongLong();
            if (processRuns(pid)) {
                return pid;
            }
        }
    }
    return 0;
}

}  // namespace

QString deviceHolder(const QString& systemPath) {
    struct stat device = {};
    qint64 pid = 0;
    if (::stat(QFile::encodeName(systemPath).constData(), &device) == 0) {
        pid = lockHolder(device);
    }
    if (!processRuns(pid)) {
        pid = lockFileHolder(systemPath);
    }
    return pid > 0 ? QStringLiteral(" (process %1)").arg(pid) : QString();
}

// QSerialPort used without an event loop: bytes are pulled from the device when the console
// asks for them or waits for them. An open QSerialPort still watches its device from the event
// loop, though, and tells of a device that goes away there.
class QSerialPortDevice final : public SerialDevice {
public:
    QSerialPortDevice() {
        QObject::connect(&port_, &QSerialPort::errorOccurred, &port_,
                         [this](QSerialPort::SerialPortError error) { onPortError(error); });
    }

    void open(int commPort, const QString& path, const QString& name,
              const LineSettings& settings) override {
        name_ = name;
        checkDeviceBeforeOpen(commPort, path);
        port_.clearError();
        // QSerialPort names its lock file after the path it opens: the device itself.
        port_.setPortName(path);
        applySettings(settings);  // stored until the device opens, which applies them
        if (port_.open(QIODevice::ReadWrite)) {
            if (!lockOpenDevice(port_.handle())) {
                port_.close();
                throw PortError(
                    PortFailure::PortInUse,
                    QStringLiteral(
                        "%1 is in use by another program%2: it holds a lock on the device")
                        .arg(name_, deviceHolder(path)));
            }
            // Whatever waits in the line's buffer is the answer to someone else's command: a
            // console that was killed mid-exchange leaves its reply there, and the detection
            // would take it for its own.
            port_.clear(QSerialPort::Input);
            return;
        }

        const QSerialPort::SerialPortError error = port_.error();
        const QString reason = port_.errorString();
        port_.clearError();
        switch (error) {
            case QSerialPort::DeviceNotFoundError:
                throw PortError(PortFailure::NoSuchPort,
                                QStringLiteral("COM%1: %2: %3").arg(commPort).arg(name_, reason));
            case QSerialPort::PermissionError:
                // Access was checked above, so this is the lock of another program or port.
                throw PortError(PortFailure::PortInUse,
                                QStringLiteral("%1 is in use by another program%2: %3")
                                    .arg(name_, deviceHolder(path), reason));
            case QSerialPort::UnsupportedOperationError:
                throw PortError(
                    PortFailure::Unsupported,
                    QStringLiteral("%1 cannot run at %2: %3").arg(name_, settings.text(), reason));
            default:
                throw PortError(PortFailure::Other, QStringLiteral("%1: %2").arg(name_, reason));
        }
    }

    void close() noexcept override {
        if (port_.isOpen()) {
            port_.close();
        }
        port_.clearError();
    }

    bool isOpen() const override { return port_.isOpen(); }

    void applySettings(const LineSettings& settings) override {
        const bool applied =
            port_.setBaudRate(settings.baudRate) && port_.setParity(toQtParity(settings.parity)) &&
            port_.setDataBits(static_cast<QSerialPort::DataBits>(settings.dataBits)) &&
            port_.setStopBits(settings.stopBits == 2 ? QSerialPort::TwoStop
                                                     : QSerialPort::OneStop) &&
            port_.setFlowControl(QSerialPort::NoFlowControl);
        if (!applied) {
            const QString reason = port_.errorString();
            port_.clearError();
            throw PortError(PortFailure::Unsupported,
                            QStringLiteral("%1 does not accept the settings %2: %3")
                                .arg(name_, settings.text(), reason));
        }
    }

    void write(const QByteArray& bytes) override {
        if (port_.write(bytes) != bytes.size()) {
            checkDevice();
            throw PortError(PortFailure::Other,
                            QStringLiteral("%1: the write was cut short").arg(name_));
        }
        // Without an event loop the bytes sit in Qt's buffer until pushed out.
        port_.flush();
        while (port_.bytesToWrite() > 0) {
            if (!port_.waitForBytesWritten(1000)) {
                checkDevice();
                throw PortError(PortFailure::Other,
                                QStringLiteral("%1: the line did not take the bytes").arg(name_));
            }
        }
        checkDevice();
    }

    qint64 receivedCount() override {
        pull();
        return port_.bytesAvailable();
    }

    QByteArray readAll() override {
        pull();
        return port_.readAll();
    }

    bool waitForInput(std::chrono::microseconds timeout) override {
        if (port_.bytesAvailable() > 0) {
            return true;
        }
        // Rounded up, so that a wait never ends just short of its deadline and goes round again.
        const qint64 milliseconds = (std::max<qint64>(timeout.count(), 0) + 999) / 1000;
        port_.waitForReadyRead(static_cast<int>(std::min<qint64>(milliseconds, INT32_MAX)));
        checkDevice();
        return port_.bytesAvailable() > 0;
    }

    qintptr watchHandle() const override { return static_cast<qintptr>(port_.handle()); }

    void setGoneListener(std::function<void(const QString& reason)> listener) override {
        goneListener_ = std::move(listener);
    }

private:
    // Pulls whatever the device has into the port's buffer without blocking.
    void pull() {
        port_.waitForReadyRead(0);
        checkDevice();
    }

    // Turns a sticky error left by the last call into a failure.
    void checkDevice() {
        const QSerialPort::SerialPortError error = port_.error();
        switch (error) {
            case QSerialPort::NoError:
                return;
            case QSerialPort::TimeoutError:
                port_.clearError();
                return;
            case QSerialPort::ReadError:
            case QSerialPort::WriteError:
            case QSerialPort::ResourceError:
                throw PortError(PortFailure::DeviceLost, port_.errorString());
            default: {
                const QString reason = port_.errorString();
                port_.clearError();
                throw PortError(PortFailure::Other, QStringLiteral("%1: %2").arg(name_, reason));
            }
        }
    }

    void onPortError(QSerialPort::SerialPortError error) {
        if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) {
            return;
        }
        if (goneListener_) {
            goneListener_(port_.errorString());
        }
    }

    // Declared before the port so that it outlives it and every signal it sends.
    std::function<void(const QString&)> goneListener_;
    QSerialPort port_;
    QString name_;
};

}  // namespace

std::unique_ptr<SerialDevice> makeSerialDevice() {
    return std::make_unique<QSerialPortDevice>();
}

}  // namespace k7::detail
