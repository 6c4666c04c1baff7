#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <optional>

namespace k7 {

// A file that records are appended to as they are made. Each append is handed to the system
// whole, in one unbuffered write, so that a crash or a kill of the program loses nothing that
// was appended; what waits in the system's cache reaches the disk itself within about a second
// (syncIfDue, run from a timer, and close), so that a power cut loses at most that second.
class DurableFile {
public:
    DurableFile() = default;
    ~DurableFile();
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    // Opens the file for appending (and reading), creating it if needed; startEmpty cuts it to
    // nothing first. The system's reason when it cannot.
    std::optional<QString> open(const QString& path, bool startEmpty);
    bool isOpen() const { return file_.isOpen(); }
    // The name it was opened by (a file opened through the system's own handle, as on Windows,
    // keeps no name in QFile).
    QString path() const { return path_; }

    // Takes the file's advisory lock (see file_lock.h) for as long as it is open; the reason
    // when another process holds it. Taken once, it is held: asking again tells so.
    std::optional<QString> lock();
    qint64 size() const { return file_.size(); }

    // Writes the bytes at the end of the file; the system's reason when it could not write
    // them all (a full disk). Bytes that went in before the failure are taken out again, so the
    // file never ends in half a record.
    std::optional<QString> append(const QByteArray& bytes);
    // Makes what was appended durable when some of it is not yet and the last time was a
    // second ago or more.
    void syncIfDue();
    // Makes everything durable and closes the file; the reason when the disk refused.
    std::optional<QString> close();

    // The whole file as it is now, read through the open handle; nothing when it cannot be read.
    std::optional<QByteArray> readAll();

    // Cuts an open file to the given size (a row left incomplete by a crash).
    std::optional<QString> truncate(qint64 size);

private:
    bool syncNow();

    QFile file_;
    QString path_;
    bool unsynced_ = false;
    bool locked_ = false;
    std::chrono::steady_clock::time_point lastSync_{};
};

}  // namespace k7
