#pragma once

#include "platform/durable_file.h"
#include "status/cycle_records.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace k7 {

// The commands the dispenser accepted whose rows are not in the cycle table yet, kept in a small
// file beside it (NAME.accepted), so that a kill while a card moves loses none of them. Each
// accepted command is written there at once, as the row it would get with its outcome unknown;
// once its row is in the table and nothing else is under way, the file is emptied again. The
// next run that goes on with the table turns what is left there into rows of their own (result
// "unknown"). Only the run that holds the table's lock writes it.
class AcceptedJournal {
public:
    static QString pathFor(const QString& tablePath);

    // Opened to append, nothing of it changed; the system's reason when it cannot.
    std::optional<QString> open(const QString& tablePath);
    bool isOpen() const { return file_.isOpen(); }
    QString path() const { return file_.path(); }

    // What an earlier run left here that the table does not hold, as rows for the table,
    // numbered on from its last record: each with its record (as read back). The reason when the
    // file is not one of ours.
    struct LeftOver {
        std::vector<CycleRecord> records;
        QByteArray rows;
        QString problem;
    };
    LeftOver leftOver(const std::vector<CycleRecord>& table);

    // A command the dispenser accepted, as its row with the outcome unknown.
    std::optional<QString> accepted(const QByteArray& row);
    // Every row it held is in the table now.
    std::optional<QString> clear();
    void syncIfDue() { file_.syncIfDue(); }
    // Closed; removed when it holds only its header (while the table's lock is still held).
    std::optional<QString> close();

private:
    DurableFile file_;
    qint64 entries_ = 0;
    // It holds our header and nothing more: removed when the run ends.
    bool onlyHeader_ = false;
};

}  // namespace k7
