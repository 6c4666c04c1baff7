#include "link/device_presence.h"

#include <QRegularExpression>

#include <windows.h>

namespace k7 {

namespace {

// "COM3", "com3", "\\.\COM3", "COM3:"; a port name stands alone, so nothing else matches.
const QRegularExpression& comName() {
    static const QRegularExpression pattern(
        QStringLiteral("^(?:\\\\\\\\\\.\\\\)?COM([1-9][0-9]{0,2}):?$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

}  // namespace

QString deviceBehind(const QString& device) {
    const QRegularExpressionMatch match = comName().match(device.trimmed());
    return match.hasMatch() ? QStringLiteral("COM%1").arg(match.captured(1)) : device;
}

// The system lists its serial ports where every program looks them up: each value of
// HARDWARE\DEVICEMAP\SERIALCOMM names one ("COM3"), and a USB adapter's value goes when the
// adapter is pulled out. (The values' own names hold backslashes, "\Device\Serial0", which
// QSettings reads as folders: the registry is read directly.)
bool devicePresent(const QString& device) {
    const QString port = deviceBehind(device);
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS) {
        return false;
    }
    bool listed = false;
    for (DWORD index = 0; !listed; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        wchar_t data[64];
        DWORD dataBytes = sizeof data;
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                            reinterpret_cast<LPBYTE>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result != ERROR_SUCCESS || type != REG_SZ) {
            continue;  // a value too long for a port name is no port of ours
        }
        const QString listedPort =
            QString::fromWCharArray(data, static_cast<qsizetype>(dataBytes / sizeof(wchar_t)))
                .remove(QChar(0));
        listed = listedPort.compare(port, Qt::CaseInsensitive) == 0;
    }
    ::RegCloseKey(key);
    return listed;
}

std::optional<int> systemComNumber(const QString& device) {
    const QRegularExpressionMatch match = comName().match(device.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1).toInt();
}

}  // namespace k7
