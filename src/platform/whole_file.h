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

// Writes a whole file. The new content goes to a temporary file that replaces the old one only
// once it is complete, so a failed write leaves an existing file as it was; an existing file in
// a folder that takes no new files is written in place. Nothing when it worked.
std::optional<FileWriteFailure> writeWholeFile(const QString& path, const QByteArray& content);

}  // namespace k7
