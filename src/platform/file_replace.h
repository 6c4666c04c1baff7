#pragma once

#include <QFileDevice>
#include <QString>

#include <optional>

namespace k7 {

// The system's parts of replacing a whole file (see whole_file.h).

// Puts `from` in the place of `to` at once, replacing a file there: a reader finds the old file
// or the new, never half of one. The system's reason when it could not.
std::optional<QString> renameOver(const QString& from, const QString& to);

// Permissions for a file made now, as a plain writer's new file has them (read and write for
// all, less what the process's file mode mask takes away).
QFileDevice::Permissions newFilePermissions();

}  // namespace k7
