/*
 * Replaces a file through rename, and works out a new file's permissions from the process's umask.
 */
#include "platform/file_replace.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <sys/stat.h>

namespace k7 {

std::optional<QString> renameOver(const QString& from, const QString& to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    return std::nullopt;
}

QFileDevice::Permissions newFilePermissions() {
    // umask returns the old mask only while setting a new one, so 0 is set briefly and the old
    // mask put back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    QFileDevice::Permissions permissions;
    const std::pair<mode_t, QFileDevice::Permissions> bits[] = {
        {S_IRUSR, QFileDevice::ReadOwner | QFileDevice::ReadUser},
        {S_IWUSR, QFileDevice::WriteOwner | QFileDevice::WriteUser},
        {S_IRGRP, QFileDevice::ReadGroup},
        {S_IWGRP, QFileDevice::WriteGroup},
        {S_IROTH, QFileDevice::ReadOther},
        {S_IWOTH, QFileDevice::WriteOther}};
    for (const auto& [bit, permission] : bits) {
        // A bit set in the mask withholds its permission: with 022, group and others lose writing
        // and keep reading.
        if ((mask & bit) == 0) {
            permissions |= permission;
        }
    }
    return permissions;
}

}  // namespace k7
