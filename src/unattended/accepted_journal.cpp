#include "unattended/accepted_journal.h"

#include <QFile>

#include <algorithm>
#include <utility>

namespace k7 {

namespace {

bool sameCommand(const CycleRecord& a, const CycleRecord& b) {
    return a.marker.isEmpty() && b.marker.isEmpty() && a.operation == b.operation &&
           a.command == b.command && a.test == b.test && a.cycle == b.cycle &&
           a.acceptedAt == b.acceptedAt && a.startedAt == b.startedAt;
}

}  // namespace

QString AcceptedJournal::pathFor(const QString& tablePath) {
    return tablePath + QStringLiteral(".accepted");
}

std::optional<QString> AcceptedJournal::open(const QString& tablePath) {
    entries_ = 0;
    if (const std::optional<QString> failure = file_.open(pathFor(tablePath), false)) {
        return failure;
    }
    // The header goes in at once and stays: the file holds its room on the disk from the
    // start, so that a disk that fills up fails the table's next row, not this file's.
    onlyHeader_ = file_.size() == 0;
    if (onlyHeader_) {
        return file_.append(CycleRecords::csvHeader());
    }
    return std::nullopt;
}

AcceptedJournal::LeftOver AcceptedJournal::leftOver(const std::vector<CycleRecord>& table) {
    LeftOver left;
    const std::optional<QByteArray> content = file_.readAll();
    if (!content) {
        left.problem = QStringLiteral("it cannot be read");
        return left;
    }
    if (CycleRecords::csvHeader().startsWith(*content)) {
        return left;  // empty, or its header alone (or part of it)
    }
    const CycleRecords::ReadBack read = CycleRecords::fromCsv(*content);
    if (!read.problem.isEmpty()) {
        left.problem = read.problem;
        return left;
    }
    // The rows as written, one a line (a row of an accepted command holds no quoted line end).
    QList<QByteArray> lines = content->left(read.completeLength).split('\n');
    lines.removeFirst();  // the header
    qint64 number = table.empty() ? 0 : table.back().number;
    for (size_t i = 0; i < read.records.size() && i < static_cast<size_t>(lines.size()); ++i) {
        const CycleRecord& entry = read.records[i];
        if (!entry.marker.isEmpty() || entry.outcomeSeen) {
            left.problem = QStringLiteral("row %1 is not an accepted command").arg(i + 2);
            left.records.clear();
            left.rows.clear();
            return left;
        }
        // Its row reached the table before the file was emptied: it has one already.
        if (std::any_of(table.crbegin(), table.crend(),
                        [&entry](const CycleRecord& row) { return sameCommand(row, entry); })) {
            continue;
        }
        CycleRecord record = entry;
        record.number = ++number;
        const QByteArray& line = lines[static_cast<qsizetype>(i)];
        left.rows += QByteArray::number(record.number) + line.mid(line.indexOf(',')) + '\n';
        left.records.push_back(record);
    }
    return left;
}

std::optional<QString> AcceptedJournal::accepted(const QByteArray& row) {
    if (!file_.isOpen()) {
        return std::nullopt;
    }
    ++entries_;
    onlyHeader_ = false;
    // Numbered within the file only; the table numbers it when the row goes there.
    return file_.append(QByteArray::number(entries_) + row.mid(row.indexOf(',')));
}

std::optional<QString> AcceptedJournal::clear() {
    const qint64 header = CycleRecords::csvHeader().size();
    if (!file_.isOpen() || onlyHeader_) {
        return std::nullopt;
    }
    onlyHeader_ = true;
    if (std::exchange(entries_, 0) > 0) {
        // Only rows of this run follow its header: they go, the header and its room stay.
        return file_.truncate(header);
    }
    // What an earlier run left: started again.
    if (const std::optional<QString> failure = file_.truncate(0)) {
        return failure;
    }
    return file_.append(CycleRecords::csvHeader());
}

std::optional<QString> AcceptedJournal::close() {
    if (!file_.isOpen()) {
        return std::nullopt;
    }
    const QString path = file_.path();
    if (onlyHeader_) {
        QFile::remove(path);
    }
    return file_.close();
}

}  // namespace k7
