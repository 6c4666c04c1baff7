#include "platform/file_replace.h"

#include "platform/system_error.h"

#include <QDir>

#include <windows.h>

namespace k7 {

std::optional<QString> renameOver(const QString& from, const QString& to) {
    // Written through before the call returns, as a rename on Unix is once the folder is
    // flushed: a reader finds the old file or the new.
    const QString source = QDir::toNativeSeparators(from);
    const QString destination = QDir::toNativeSeparators(to);
    if (!::MoveFileExW(reinterpret_cast<const wchar_t*>(source.utf16()),
                       reinterpret_cast<const wchar_t*>(destination.utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return systemErrorText(::GetLastError());
    }
    return std::nullopt;
}

// Files on Windows carry no Unix mode: a new one gets what its folder passes on, and Qt reports
// it readable and writable by all unless it is read-only.
QFileDevice::Permissions newFilePermissions() {
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
           QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::WriteGroup |
           QFileDevice::ReadOther | QFileDevice::WriteOther;
}

}  // namespace k7
