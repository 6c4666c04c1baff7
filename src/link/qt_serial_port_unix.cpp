#include "link/qt_serial_port_p.h"

#include "link/serial_port.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>
#include <cerrno>

namespace k7::detail {

void checkDeviceBeforeOpen(int commPort, const QString& devicePath) {
    if (!QFileInfo::exists(devicePath)) {
        throw PortError(
            PortFailure::NoSuchPort,
            QStringLiteral("COM%1: the device %2 does not exist").arg(commPort).arg(devicePath));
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

}  // namespace k7::detail
