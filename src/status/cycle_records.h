#pragma once

#include "context/card_operation.h"
#include "platform/clock.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <optional>
#include <vector>

namespace k7 {

// One dispense or capture, from the moment the dispenser accepted its command to the status
// reply that closed it.
struct CycleRecord {
    qint64 number = 0;  // 1 for the first record ever kept; never reused
    int test = 0;       // which automatic test, counted from 1; 0 for a manual command
    int cycle = 0;      // the cycle within that test, counted from 1; 0 for a manual one
    CardOperation operation = CardOperation::Dispense;
    QString command;  // the command text as sent: "DC", "FC0", "CP", ...
    bool success = false;
    Clock::Micros acceptedAt{0};  // on the monotonic clock
    QDateTime startedAt;          // the same moment on the wall clock
    Clock::Micros duration{0};
    QString status;  // the status characters of the reply that closed it
    // false: the dispenser accepted the command but the run ended before any reply told how it
    // went (the table says "unknown"); success is false then.
    bool outcomeSeen = true;
    // Not empty: a row that marks an event of the run rather than a dispense or capture
    // ("resumed", "recovery", "device-lost", "device-back"); its name stands in the operation
    // column, and its cycle is the one the event concerns.
    QString marker;
};

// Median and slowest time of one kind of operation.
struct OperationSummary {
    qsizetype count = 0;
    qsizetype errors = 0;
    Clock::Micros median{0};
    Clock::Micros slowest{0};
};

// The timing of every dispense and capture that the outcome tracking closes, the latest
// 100,000 of them. Fed by the console: an accepted command opens a record, the status reply
// that counts it closes it. A command accepted while one of its kind is still open replaces
// it; a movement the console never sent (a status reply that reports one) is not recorded.
class CycleRecords : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kDefaultCapacity = 100000;

    explicit CycleRecords(Clock& clock, qsizetype capacity = kDefaultCapacity,
                          QObject* parent = nullptr);

    // An automatic test is about to start: its first accepted dispense is cycle 1.
    void testStarting();
    // The dispenser accepted a dispense or capture command. inAutomaticTest: sent while an
    // automatic test is under way (its mode is set).
    void accepted(CardOperation operation, const QString& command, bool inAutomaticTest);
    // The status characters of the reply about to be interpreted.
    void noteReply(const QString& statusCharacters) { lastReply_ = statusCharacters; }
    // The outcome tracking closed an operation of this kind.
    void closed(CardOperation operation, bool success);
    // Closes a record still open with its outcome unknown (the run ended before a reply told
    // it); nothing when none is open.
    void closeUnseen(CardOperation operation);
    // A marker row with the next record number, in the current test; it is not kept with the
    // records (the Cycles page and the statistics count dispenses and captures only).
    CycleRecord marker(const QString& name, int cycle, Clock::Micros duration = Clock::Micros(0),
                       const QString& status = QString());
    // The marker names a table may hold.
    static const QStringList& markerNames();

    qsizetype size() const { return static_cast<qsizetype>(records_.size()); }
    const CycleRecord& at(qsizetype index) const { return records_[static_cast<size_t>(index)]; }
    qsizetype capacity() const { return capacity_; }
    // The records still open: the accepted commands not yet closed.
    bool hasOpen(CardOperation operation) const;
    // The record an accepted command opened and no reply closed yet (its number and duration
    // still 0): where a stopped or stalled test was when it ended.
    const std::optional<CycleRecord>& openRecord(CardOperation operation) const {
        return operation == CardOperation::Dispense ? openDispense_ : openCapture_;
    }
    // The latest test that recorded anything; 0 when none did.
    int latestTest() const { return latestTest_; }
    // The moment the current (or last) automatic test started, on the monotonic clock.
    Clock::Micros testStartedAt() const { return testStartedAt_; }
    // The latest closed record of a kind.
    std::optional<CycleRecord> latest(CardOperation operation) const;

    // Over the records kept, or over one test's records only (test > 0).
    OperationSummary summary(CardOperation operation, int test = 0) const;

    // The table as CSV: UTF-8, a header row, one row per record, CR LF line ends, fields quoted
    // as RFC 4180 has it when they hold a comma, a quote or a line end. A record starts at
    // seconds since the table was made (the console started), and at a time on the wall clock
    // (ISO 8601 with milliseconds and the offset from UTC).
    QByteArray toCsv() const;
    // The header row and one record's row, each with its CR LF.
    static QByteArray csvHeader();
    QByteArray csvRow(const CycleRecord& record) const;

    // Records read back from a table this console wrote, or the reason it is not one. The
    // table may have been saved again by another program: LF line ends as well as CR LF, a
    // UTF-8 byte-order mark in front, any field in double quotes, the header's included.
    struct ReadBack {
        std::vector<CycleRecord> records;
        // The bytes up to the end of the last complete row, a byte-order mark included: a row
        // cut short by a crash is not one of them.
        qint64 completeLength = 0;
        QString problem;  // empty when the table was read; else what is not as ours, and where
    };
    static ReadBack fromCsv(const QByteArray& csv);

    // Puts records read back from an earlier run's table in front, as they were (numbers,
    // times, results), and makes the next automatic test go on with that run's test number
    // after cyclesDone cycles.
    void continueRun(const std::vector<CycleRecord>& earlier, int test, int cyclesDone);

signals:
    // A dispense or capture was closed: its record, the latest kept.
    void recordAdded(const k7::CycleRecord& record);

private:
    CycleRecord open(CardOperation operation, const QString& command, bool inAutomaticTest);

    Clock& clock_;
    Clock::Micros origin_;
    qsizetype capacity_;
    std::deque<CycleRecord> records_;
    std::optional<CycleRecord> openDispense_;
    std::optional<CycleRecord> openCapture_;
    QString lastReply_;
    qint64 nextNumber_ = 1;
    int currentTest_ = 0;
    int latestTest_ = 0;
    int currentCycle_ = 0;
    bool testPending_ = false;
    int continuedTest_ = 0;
    int continuedCycles_ = 0;
    Clock::Micros testStartedAt_{0};
};

// The text of one CSV field, quoted when it must be.
QString csvField(const QString& text);
// "dispense" or "capture", as the table and the reports name them.
QString operationName(CardOperation operation);

}  // namespace k7
