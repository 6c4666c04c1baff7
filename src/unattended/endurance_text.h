#pragma once

#include <QDir>
#include <QString>

namespace k7::enduranceText {

// "1 cycle", "3 cycles".
inline QString plural(qint64 count, const QString& one, const QString& many) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

// A path as the system writes it.
inline QString nativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The system's reason as the end of a sentence: "no space left on device".
inline QString reasonText(const QString& reason) {
    if (reason.size() > 1 && reason.at(0).isUpper() && reason.at(1).isLower()) {
        return reason.at(0).toLower() + reason.mid(1);
    }
    return reason;
}

}  // namespace k7::enduranceText
