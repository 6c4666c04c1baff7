#include "status/cycle_records.h"

#include <QLocale>

#include <climits>
#include <cmath>
#include <utility>

#include <algorithm>
#include <vector>

namespace k7 {

namespace {

QString millisecondsText(Clock::Micros micros) {
    return QString::number(static_cast<double>(micros.count()) / 1000.0, 'f', 3);
}

}  // namespace

QString operationName(CardOperation operation) {
    return operation == CardOperation::Dispense ? QStringLiteral("dispense")
                                                : QStringLiteral("capture");
}

QString csvField(const QString& text) {
    const bool mustQuote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                           text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
    if (!mustQuote) {
        return text;
    }
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

CycleRecords::CycleRecords(Clock& clock, qsizetype capacity, QObject* parent)
    : QObject(parent), clock_(clock), origin_(clock.monotonic()), capacity_(capacity) {}

void CycleRecords::testStarting() {
    testPending_ = true;
    testStartedAt_ = clock_.monotonic();
}

CycleRecord CycleRecords::open(CardOperation operation, const QString& command,
                               bool inAutomaticTest) {
    CycleRecord record;
    record.operation = operation;
    record.command = command;
    record.acceptedAt = clock_.monotonic();
    record.startedAt = clock_.wallClock();
    if (inAutomaticTest) {
        if (testPending_ && operation == CardOperation::Dispense) {
            testPending_ = false;
            if (continuedTest_ > 0) {
                currentTest_ = std::exchange(continuedTest_, 0);
                currentCycle_ = continuedCycles_;
            } else {
                ++currentTest_;
                currentCycle_ = 0;
            }
        }
        if (operation == CardOperation::Dispense) {
            ++currentCycle_;
        }
        record.test = currentTest_;
        record.cycle = currentCycle_;
    }
    return record;
}

void CycleRecords::accepted(CardOperation operation, const QString& command, bool inAutomaticTest) {
    std::optional<CycleRecord>& slot =
        operation == CardOperation::Dispense ? openDispense_ : openCapture_;
    slot = open(operation, command, inAutomaticTest);
}

void CycleRecords::closed(CardOperation operation, bool success) {
    std::optional<CycleRecord>& slot =
        operation == CardOperation::Dispense ? openDispense_ : openCapture_;
    if (!slot) {
        return;
    }
    CycleRecord record = std::move(*slot);
    slot.reset();
    record.number = nextNumber_++;
    record.success = success;
    record.duration = clock_.monotonic() - record.acceptedAt;
    record.status = lastReply_;
    if (record.test > 0) {
        latestTest_ = record.test;
    }
    records_.push_back(std::move(record));
    while (static_cast<qsizetype>(records_.size()) > capacity_) {
        records_.pop_front();
    }
    emit recordAdded();
}

void CycleRecords::closeUnseen(CardOperation operation) {
    std::optional<CycleRecord>& slot =
        operation == CardOperation::Dispense ? openDispense_ : openCapture_;
    if (!slot) {
        return;
    }
    slot->outcomeSeen = false;
    lastReply_.clear();
    closed(operation, false);
}

CycleRecord CycleRecords::marker(const QString& name, int cycle, Clock::Micros duration,
                                 const QString& status) {
    CycleRecord record;
    record.number = nextNumber_++;
    record.test = currentTest_ > 0 ? currentTest_ : continuedTest_;
    record.cycle = cycle;
    record.marker = name;
    record.acceptedAt = clock_.monotonic();
    record.startedAt = clock_.wallClock();
    record.duration = duration;
    record.status = status;
    return record;
}

const QStringList& CycleRecords::markerNames() {
    static const QStringList names = {QStringLiteral("resumed"), QStringLiteral("recovery"),
                                      QStringLiteral("device-lost"), QStringLiteral("device-back")};
    return names;
}

bool CycleRecords::hasOpen(CardOperation operation) const {
    return operation == CardOperation::Dispense ? openDispense_.has_value()
                                                : openCapture_.has_value();
}

std::optional<CycleRecord> CycleRecords::latest(CardOperation operation) const {
    for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
        if (it->operation == operation) {
            return *it;
        }
    }
    return std::nullopt;
}

OperationSummary CycleRecords::summary(CardOperation operation, int test) const {
    OperationSummary result;
    std::vector<Clock::Micros::rep> times;
    for (const CycleRecord& record : records_) {
        if (record.operation != operation || (test > 0 && record.test != test)) {
            continue;
        }
        ++result.count;
        if (!record.success) {
            ++result.errors;
        }
        times.push_back(record.duration.count());
    }
    if (times.empty()) {
        return result;
    }
    const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    if (times.size() % 2 == 1) {
        result.median = Clock::Micros(*middle);
    } else {
        // The mean of the two middle values; the lower one is the largest below the middle.
        const auto lower = *std::max_element(times.begin(), middle);
        result.median = Clock::Micros((lower + *middle) / 2);
    }
    result.slowest = Clock::Micros(*std::max_element(times.begin(), times.end()));
    return result;
}

QByteArray CycleRecords::csvHeader() {
    return QByteArrayLiteral(
        "record,test,cycle,operation,command,result,started_s,duration_ms,status,started_at\r\n");
}

QByteArray CycleRecords::csvRow(const CycleRecord& record) const {
    const QStringList fields = {
        QString::number(record.number),
        record.test > 0 ? QString::number(record.test) : QString(),
        record.cycle > 0 ? QString::number(record.cycle) : QString(),
        record.marker.isEmpty() ? operationName(record.operation) : record.marker,
        csvField(record.command),
        !record.marker.isEmpty() ? QString()
        : !record.outcomeSeen    ? QStringLiteral("unknown")
        : record.success         ? QStringLiteral("success")
                                 : QStringLiteral("error"),
        QString::number(static_cast<double>((record.acceptedAt - origin_).count()) / 1e6, 'f', 3),
        millisecondsText(record.duration),
        csvField(record.status),
        record.startedAt.isValid() ? record.startedAt.toString(Qt::ISODateWithMs) : QString(),
    };
    return (fields.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
}

QByteArray CycleRecords::toCsv() const {
    QByteArray csv = csvHeader();
    csv.reserve(csv.size() + static_cast<qsizetype>(records_.size()) * 96);
    for (const CycleRecord& record : records_) {
        csv += csvRow(record);
    }
    return csv;
}

namespace {

// Splits CSV text into rows of fields as RFC 4180 has them. Each row comes with the offset
// just after its line end; a last row without one is left out.
struct CsvRow {
    QStringList fields;
    qint64 end = 0;
};

std::vector<CsvRow> csvRows(const QString& text) {
    std::vector<CsvRow> rows;
    CsvRow row;
    QString field;
    bool quoted = false;
    bool fieldStarted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"') && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
        } else if (c == QLatin1Char(',')) {
            row.fields.append(std::exchange(field, QString()));
            fieldStarted = false;
        } else if (c == QLatin1Char('\n')) {
            if (field.endsWith(QLatin1Char('\r'))) {
                field.chop(1);
            }
            row.fields.append(std::exchange(field, QString()));
            fieldStarted = false;
            row.end = i + 1;
            rows.push_back(std::exchange(row, CsvRow{}));
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    return rows;
}

std::optional<qint64> wholeNumber(const QString& text, bool emptyIsZero) {
    if (text.isEmpty() && emptyIsZero) {
        return 0;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value >= 0 ? std::optional<qint64>(value) : std::nullopt;
}

}  // namespace

CycleRecords::ReadBack CycleRecords::fromCsv(const QByteArray& csv) {
    ReadBack result;
    const QByteArray header = csvHeader();
    if (!csv.startsWith(header)) {
        result.problem = QStringLiteral("its first line is not the header of a cycle table");
        return result;
    }
    // Offsets count characters; the table is ASCII but for what a status may hold, so they
    // are turned back into bytes row by row.
    const QString text = QString::fromUtf8(csv);
    const std::vector<CsvRow> rows = csvRows(text);
    result.completeLength = header.size();
    qint64 previousNumber = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        const QStringList& f = rows[i].fields;
        const QString where = QStringLiteral("row %1").arg(i + 1);
        if (f.size() != 10) {
            result.problem = where + QStringLiteral(" has %1 fields, not 10").arg(f.size());
            return result;
        }
        CycleRecord record;
        const std::optional<qint64> number = wholeNumber(f[0], false);
        const std::optional<qint64> test = wholeNumber(f[1], true);
        const std::optional<qint64> cycle = wholeNumber(f[2], true);
        bool timesOk = false;
        const double startedSeconds = f[6].toDouble(&timesOk);
        bool durationOk = false;
        const double durationMs = f[7].toDouble(&durationOk);
        const bool isMarker = markerNames().contains(f[3]);
        const bool operationOk =
            isMarker || f[3] == QLatin1String("dispense") || f[3] == QLatin1String("capture");
        const bool resultOk = isMarker ? f[5].isEmpty()
                                       : f[5] == QLatin1String("success") ||
                                             f[5] == QLatin1String("error") ||
                                             f[5] == QLatin1String("unknown");
        if (!number || *number <= previousNumber || !test || !cycle || *test > INT_MAX ||
            *cycle > INT_MAX || !operationOk || !resultOk || !timesOk || !durationOk) {
            result.problem = where + QStringLiteral(" is not a record of this console");
            return result;
        }
        previousNumber = *number;
        record.number = *number;
        record.test = static_cast<int>(*test);
        record.cycle = static_cast<int>(*cycle);
        record.operation =
            f[3] == QLatin1String("dispense") ? CardOperation::Dispense : CardOperation::Capture;
        record.command = f[4];
        if (isMarker) {
            record.marker = f[3];
        }
        record.success = f[5] == QLatin1String("success");
        record.outcomeSeen = f[5] != QLatin1String("unknown");
        record.acceptedAt = Clock::Micros(static_cast<qint64>(std::llround(startedSeconds * 1e6)));
        record.duration = Clock::Micros(static_cast<qint64>(std::llround(durationMs * 1000.0)));
        record.status = f[8];
        record.startedAt = QDateTime::fromString(f[9], Qt::ISODateWithMs);
        result.records.push_back(std::move(record));
    }
    if (!rows.empty()) {
        result.completeLength = text.left(rows.back().end).toUtf8().size();
    }
    return result;
}

void CycleRecords::continueRun(const std::vector<CycleRecord>& earlier, int test, int cyclesDone) {
    for (CycleRecord record : earlier) {
        // Seconds since an earlier program started: kept as they were, so that the row reads
        // the same when the table is written again.
        record.acceptedAt += origin_;
        nextNumber_ = std::max(nextNumber_, record.number + 1);
        if (!record.marker.isEmpty()) {
            continue;  // the table keeps the run's events; the records are its operations
        }
        if (record.test > 0) {
            latestTest_ = std::max(latestTest_, record.test);
        }
        records_.push_back(std::move(record));
    }
    while (static_cast<qsizetype>(records_.size()) > capacity_) {
        records_.pop_front();
    }
    currentTest_ = std::max(currentTest_, test);
    continuedTest_ = test;
    continuedCycles_ = cyclesDone;
}

}  // namespace k7
