#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace k7 {

// Why a file could not be written: Qt's file error number and its text.
struct FileWriteFailure {
    int number = 0;
    QString reason;
};

// Writes a whole file. The new content goes to a temporary copy beside it (hidden, named
// .NAME.k7new-XXXXXX) that replaces the old file only once it is complete, so a failed write
// leaves an existing file as it was; an existing file in a folder that takes no new files is
// written in place. A symbolic link is followed. Nothing when it worked.
std::optional<FileWriteFailure> writeWholeFile(const QString& path, const QByteArray& content);

// The start of the names of the temporary copies writeWholeFile makes for a file.
QString temporaryCopyPattern(const QString& path);

// Removes the temporary copies a writer of this file left when it was killed between writing
// one and putting it in place; how many. Only for a file no other process is writing now.
int removeStaleCopies(const QString& path);

}  // namespace k7
