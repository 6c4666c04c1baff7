#include "platform/file_lock.h"

#include <QFile>
#include <QFileInfo>
#include "platform/system_error.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace k7 {

std::optional<QString> lockForWriting(int fileHandle) {
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;  // to the end, however long the file grows
    if (::fcntl(fileHandle, F_SETLK, &whole) == 0) {
        return std::nullopt;
    }
    const int reason = errno;
    if (reason != EACCES && reason != EAGAIN) {
        return systemErrorText(static_cast<quint32>(reason));
    }
    struct flock holder = {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    if (::fcntl(fileHandle, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK &&
        holder.l_pid > 0) {
        return QStringLiteral("another run is writing it (process %1)").arg(holder.l_pid);
    }
    return QStringLiteral("another run is writing it");
}

}  // namespace k7

namespace k7 {

namespace {

// The file a name leads to, as it will be: links in the part that exists resolved.
QString resolved(const QString& path) {
    const QFileInfo file(path);
    if (file.exists()) {
        return file.canonicalFilePath();
    }
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? file.absolutePath() : folder) + QLatin1Char('/') + file.fileName();
}

}  // namespace

ReplacedFileLock::~ReplacedFileLock() {
    release();
}

std::optional<QString> ReplacedFileLock::take(const QString& path) {
    release();
    const QFileInfo target(resolved(path));
    const QString lockPath = target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                             QStringLiteral(".k7lock");
    const QByteArray name = QFile::encodeName(lockPath);
    // A holder that releases removes the file: one opened just before is no longer the lock
    // file, and is opened again.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int handle = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (handle < 0) {
            return std::nullopt;  // a folder that takes no new files
        }
        if (const std::optional<QString> held = lockForWriting(handle)) {
            ::close(handle);
            return held;
        }
        struct stat opened = {};
        struct stat named = {};
        if (::fstat(handle, &opened) == 0 && ::stat(name.constData(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            handle_ = handle;
            lockPath_ = lockPath;
            return std::nullopt;
        }
        ::close(handle);
    }
    return QStringLiteral("its lock file %1 keeps changing").arg(lockPath);
}

void ReplacedFileLock::release() {
    if (handle_ < 0) {
        return;
    }
    // Removed while still held, so that no other process takes a lock on a file no longer there.
    ::unlink(QFile::encodeName(lockPath_).constData());
    ::close(handle_);
    handle_ = -1;
    lockPath_.clear();
}

}  // namespace k7
