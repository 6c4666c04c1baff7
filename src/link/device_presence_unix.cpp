#include "link/device_presence_p.h"

#include <QFileInfo>

namespace k7::detail {

QString localDeviceBehind(const QString& device) {
    const QString canonical = QFileInfo(device).canonicalFilePath();
    return canonical.isEmpty() ? device : canonical;
}

bool localDevicePresent(const QString& device) {
    return QFileInfo::exists(device);
}

}  // namespace k7::detail

namespace k7 {

std::optional<int> systemComNumber(const QString& /*device*/) {
    return std::nullopt;
}

}  // namespace k7
