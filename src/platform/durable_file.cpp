#include "platform/durable_file.h"

#include "platform/append_file.h"
#include "platform/disk_flush.h"
#include "platform/file_lock.h"

namespace k7 {

namespace {

// How long appended data may wait in the system's cache before it is written to the disk.
constexpr std::chrono::seconds kSyncInterval{1};

}  // namespace

DurableFile::~DurableFile() {
    close();
}

std::optional<QString> DurableFile::open(const QString& path, bool startEmpty) {
    close();
    path_ = path;
    file_.setFileName(path);
    if (std::optional<QString> failure = openForAppending(file_, startEmpty)) {
        return failure;
    }
    unsynced_ = false;
    locked_ = false;
    lastSync_ = std::chrono::steady_clock::now();
    return std::nullopt;
}

std::optional<QString> DurableFile::append(const QByteArray& bytes) {
    if (!file_.isOpen()) {
        return QStringLiteral("the file is not open");
    }
    const qint64 before = file_.size();
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 more = file_.write(bytes.constData() + done, bytes.size() - done);
        if (more <= 0) {
            const QString reason = file_.errorString();
            if (done > 0) {
                file_.resize(before);
            }
            return reason;
        }
        done += more;
    }
    unsynced_ = unsynced_ || !bytes.isEmpty();
    if (unsynced_ && std::chrono::steady_clock::now() - lastSync_ >= kSyncInterval) {
        syncNow();
    }
    return std::nullopt;
}

std::optional<QString> DurableFile::lock() {
    if (!file_.isOpen()) {
        return QStringLiteral("the file is not open");
    }
    // A Windows lock is not taken twice, not even by its holder: the first one is kept.
    if (locked_) {
        return std::nullopt;
    }
    std::optional<QString> refused = lockForWriting(file_.handle());
    locked_ = !refused;
    return refused;
}

void DurableFile::syncIfDue() {
    if (unsynced_ && std::chrono::steady_clock::now() - lastSync_ >= kSyncInterval) {
        syncNow();
    }
}

bool DurableFile::syncNow() {
    if (!file_.isOpen()) {
        return true;
    }
    lastSync_ = std::chrono::steady_clock::now();
    unsynced_ = false;
    return flushToDisk(file_.handle());
}

std::optional<QByteArray> DurableFile::readAll() {
    if (!file_.isOpen() || !file_.seek(0)) {
        return std::nullopt;
    }
    QByteArray content = file_.readAll();
    if (file_.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return content;
}

std::optional<QString> DurableFile::truncate(qint64 size) {
    if (!file_.isOpen() || !file_.resize(size)) {
        return file_.errorString();
    }
    return std::nullopt;
}

std::optional<QString> DurableFile::close() {
    if (!file_.isOpen()) {
        return std::nullopt;
    }
    const bool synced = !unsynced_ || syncNow();
    std::optional<QString> failure;
    if (!synced) {
        failure = QStringLiteral("the disk did not take the last records");
    }
    file_.close();
    locked_ = false;
    return failure;
}

}  // namespace k7
