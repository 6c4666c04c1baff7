/*
 * Opens the file through Qt alone, since Unix lets an open file's name be removed or replaced
 * anyway.
 */
#include "platform/append_file.h"

namespace k7 {

std::optional<QString> openForAppending(QFile& file, bool startEmpty) {
    QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered;
    if (startEmpty) {
        mode |= QIODevice::Truncate;
    }
    if (!file.open(mode)) {
        return file.errorString();
    }
    return std::nullopt;
}

}  // namespace k7
