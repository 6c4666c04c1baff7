#pragma once

#include <QString>

#include <optional>

namespace k7 {

// An advisory lock on a whole file, held through a descriptor the process has open for
// writing. Only one process holds it at a time; the system drops it when that process ends,
// however it ends (a kill -9 leaves no stale lock). It is the file that is locked, not its
// name: a second name for it (a symbolic or hard link) finds the lock too.
//
// The lock belongs to the process and the file: closing any descriptor of the same file in the
// process drops it, so a file that is locked is not opened a second time.
// Nothing when the lock is held now; otherwise why not, naming the process that holds it when
// the system tells.
std::optional<QString> lockForWriting(int fileHandle);

}  // namespace k7
