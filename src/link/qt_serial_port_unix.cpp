#include "link/qt_serial_port_p.h"

#include "link/serial_port.h"

#include <QFile>
#include <QFileInfo>

#include <sys/file.h>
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

}  // namespace k7::detail
