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

namespace k7 {

// A lock for a file that is replaced whole by a rename, which a lock on the file itself would
// not survive: held through a hidden file of its own beside it (.NAME.k7lock), on the file a
// symbolic link leads to, so that every name of it finds the lock. Released, the lock file is
// removed; one a kill left behind holds no lock and is taken again.
class ReplacedFileLock {
public:
    ReplacedFileLock() = default;
    ~ReplacedFileLock();
    ReplacedFileLock(const ReplacedFileLock&) = delete;
    ReplacedFileLock& operator=(const ReplacedFileLock&) = delete;

    // Nothing when the lock is held now, or when the folder takes no new files (the file is then
    // written in place and left unlocked); otherwise why not, naming the process that holds it.
    std::optional<QString> take(const QString& path);
    void release();

private:
    int handle_ = -1;
    QString lockPath_;
};

}  // namespace k7
