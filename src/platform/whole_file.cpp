#include "platform/whole_file.h"

#include <QSaveFile>

#include <algorithm>

namespace k7 {

std::optional<FileWriteFailure> writeWholeFile(const QString& path, const QByteArray& content) {
    // Unbuffered, because a buffered write cut short while flushing (a full disk) would not be
    // noticed and the short file would replace the old one.
    QSaveFile file(path);
    // A folder that takes no new files cannot hold the temporary file; an existing file there
    // that may be written is then written in place, as a plain writer would. Only that case
    // falls back: a failed write in place leaves the file cut short.
    file.setDirectWriteFallback(true);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    qint64 done = 0;
    while (written && done < content.size()) {
        const qint64 more = file.write(content.constData() + done, content.size() - done);
        written = more > 0;
        done += std::max<qint64>(more, 0);
    }
    if (written) {
        written = file.commit();
    }
    if (written) {
        return std::nullopt;
    }
    FileWriteFailure failure{static_cast<int>(file.error()), file.errorString()};
    file.cancelWriting();
    return failure;
}

}  // namespace k7
