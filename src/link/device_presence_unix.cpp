#include "link/device_presence.h"

#include <QFileInfo>

namespace k7 {

QString deviceBehind(const QString& device) {
    const QString canonical = QFileInfo(device).canonicalFilePath();
    return canonical.isEmpty() ? device : canonical;
}

bool devicePresent(const QString& device) {
    return QFileInfo::exists(device);
}

std::optional<int> systemComNumber(const QString& /*device*/) {
    return std::nullopt;
}

}  // namespace k7
