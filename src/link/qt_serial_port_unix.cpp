#include "link/qt_serial_port_p.h"

#include "link/serial_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>

namespace k7::detail {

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

}  // namespace k7::detail
