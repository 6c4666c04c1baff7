#include "link/comm_failure.h"

namespace k7::comm {

namespace {

bool deviceGone(quint32 error) {
    switch (error) {
        case Error::AccessDenied:  // a USB adapter pulled out fails its open handle so
        case Error::InvalidHandle:
        case Error::NotReady:
        case Error::BadCommand:
        case Error::GenFailure:
        case Error::DevNotExist:
        case Error::OperationAborted:  // its pending wait ends so
        case Error::DeviceNotConnected:
        case Error::DeviceRemoved:
            return true;
        default:
            return false;
    }
}

bool refusedByTheDevice(quint32 error) {
    return error == Error::InvalidParameter || error == Error::NotSupported ||
           error == Error::InvalidFunction;
}

}  // namespace

QString systemWords(quint32 error, const QString& systemText) {
    QString text = systemText.trimmed();
    while (text.endsWith(QLatin1Char('.'))) {
        text.chop(1);
    }
    const QString bare = QStringLiteral("system error %1").arg(error);
    if (text.isEmpty() || text == bare) {
        return bare;
    }
    return QStringLiteral("%1 (system error %2)").arg(text).arg(error);
}

PortError failure(Call call, quint32 error, int commPort, const QString& device,
                  const QString& systemText, const QString& settings) {
    const QString words = systemWords(error, systemText);
    switch (call) {
        case Call::Open:
            switch (error) {
                case Error::FileNotFound:
                case Error::PathNotFound:
                case Error::InvalidName:
                case Error::DevNotExist:
                case Error::DeviceNotConnected:
                case Error::DeviceRemoved:
                    return PortError(PortFailure::NoSuchPort,
                                     QStringLiteral("COM%1: the system has no port %2: %3")
                                         .arg(QString::number(commPort), device, words));
                case Error::AccessDenied:
                case Error::SharingViolation:
                    // A port opens for one program at a time: the system's own guard.
                    return PortError(
                        PortFailure::PortInUse,
                        QStringLiteral("%1 is in use by another program: %2").arg(device, words));
                default:
                    if (refusedByTheDevice(error)) {
                        return PortError(
                            PortFailure::Unsupported,
                            QStringLiteral("%1 is no serial port: %2").arg(device, words));
                    }
                    return PortError(PortFailure::Other,
                                     QStringLiteral("%1: %2").arg(device, words));
            }
        case Call::Settings:
            if (refusedByTheDevice(error)) {
                return PortError(PortFailure::Unsupported,
                                 QStringLiteral("%1 does not accept the settings %2: %3")
                                     .arg(device, settings, words));
            }
            if (deviceGone(error)) {
                return PortError(PortFailure::DeviceLost, words);
            }
            return PortError(PortFailure::Other, QStringLiteral("%1: %2").arg(device, words));
        case Call::Line:
            if (deviceGone(error)) {
                return PortError(PortFailure::DeviceLost, words);
            }
            return PortError(PortFailure::Other, QStringLiteral("%1: %2").arg(device, words));
    }
    return PortError(PortFailure::Other, QStringLiteral("%1: %2").arg(device, words));
}

}  // namespace k7::comm
