#include "platform/file_lock.h"

#include "platform/system_error.h"

#include <cerrno>

#include <fcntl.h>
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
