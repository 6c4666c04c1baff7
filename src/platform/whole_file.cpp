#include "platform/whole_file.h"

#include "platform/file_replace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <memory>

namespace k7 {

namespace {

// Qt's numbers for what went wrong, as the window's error prompts show them.
FileWriteFailure failureOf(QFileDevice::FileError number, const QString& reason) {
    return FileWriteFailure{static_cast<int>(number), reason};
}

// Writes all of it, unbuffered; a write cut short (a full disk, a file that may not grow) is
// noticed.
bool writeAll(QFile& file, const QByteArray& content) {
    qint64 done = 0;
    while (done < content.size()) {
        const qint64 more = file.write(content.constData() + done, content.size() - done);
        if (more <= 0) {
            return false;
        }
        done += more;
    }
    return true;
}

// A temporary file written unbuffered, so that a write cut short is noticed as it happens.
class UnbufferedTemporaryFile : public QTemporaryFile {
public:
    using QTemporaryFile::QTemporaryFile;
    bool openUnbuffered() { return open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
};

}  // namespace

QString temporaryCopyPattern(const QString& path) {
    const QFileInfo file(path);
    return QStringLiteral(".%1.k7new-").arg(file.fileName());
}

std::optional<FileWriteFailure> writeWholeFile(const QString& path, const QByteArray& content) {
    // A link is followed: the file it leads to is replaced, the link stays.
    QString target = path;
    const QFileInfo named(path);
    if (named.isSymLink()) {
        target = named.exists() ? named.canonicalFilePath() : named.symLinkTarget();
    }
    const QFileInfo file(target);
    const bool existed = file.exists();
    auto temporary = std::make_unique<UnbufferedTemporaryFile>(
        file.absolutePath() + QLatin1Char('/') + temporaryCopyPattern(target) +
        QStringLiteral("XXXXXX"));
    temporary->setAutoRemove(true);
    if (!temporary->openUnbuffered()) {
        // A folder that takes no new files cannot hold the copy; an existing file there that
        // may be written is then written in place, as a plain writer would. Only that case
        // falls back: a failed write in place leaves the file cut short.
        QFile inPlace(target);
        if (!existed ||
            !inPlace.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            return failureOf(QFileDevice::OpenError, temporary->errorString());
        }
        if (!writeAll(inPlace, content)) {
            return failureOf(inPlace.error(), inPlace.errorString());
        }
        return std::nullopt;
    }
    // The new content under the old one's permissions, or a new file's.
    temporary->setPermissions(existed ? QFile::permissions(target) : newFilePermissions());
    if (!writeAll(*temporary, content)) {
        return failureOf(temporary->error() == QFileDevice::NoError ? QFileDevice::WriteError
                                                                    : temporary->error(),
                         temporary->errorString());
    }
    temporary->close();
    if (temporary->error() != QFileDevice::NoError) {
        return failureOf(temporary->error(), temporary->errorString());
    }
    // Let go of first: Windows moves no file that is still open.
    const QString copy = temporary->fileName();
    temporary->setAutoRemove(false);
    temporary.reset();
    // Replaces the old one at once: a reader finds the old file or the new, never half of one.
    if (const std::optional<QString> failure = renameOver(copy, file.absoluteFilePath())) {
        QFile::remove(copy);
        return failureOf(QFileDevice::RenameError, *failure);
    }
    return std::nullopt;
}

int removeStaleCopies(const QString& path) {
    // Beside the file a link leads to, where writeWholeFile makes them.
    const QFileInfo named(path);
    const QFileInfo file(named.isSymLink() && named.exists() ? named.canonicalFilePath() : path);
    const QString start = temporaryCopyPattern(path);
    int removed = 0;
    const QStringList names = QDir(file.absolutePath())
                                  .entryList({start + QStringLiteral("??????")},
                                             QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        removed += QFile::remove(file.absolutePath() + QLatin1Char('/') + name) ? 1 : 0;
    }
    return removed;
}

}  // namespace k7
