#include "status/cycle_records.h"

#include <QLocale>
#include <QStringDecoder>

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
    emit recordAdded(records_.back());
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

// One row of CSV as RFC 4180 has it, and where it ends in the bytes.
struct CsvRow {
    QStringList fields;
    qint64 end = 0;         // the byte just after its line end
    bool complete = false;  // it has its line end: a row cut short by a crash has none
    bool utf8 = true;       // each of its fields is valid UTF-8
};

// Splits CSV bytes into rows from `from` on. A row ends with CR LF, or LF alone as many
// programs write it, outside quotes; fields may be quoted, or not, whatever they hold. The
// delimiters are ASCII, which no byte of a multi-byte UTF-8 character is, so the bytes are
// split first and each field decoded on its own; offsets stay byte offsets. A last row
// without its line end comes last, marked incomplete.
std::vector<CsvRow> csvRows(const QByteArray& bytes, qsizetype from) {
    std::vector<CsvRow> rows;
    CsvRow row;
    QByteArray field;
    bool quoted = false;
    bool fieldStarted = false;
    const auto endField = [&row, &field, &fieldStarted] {
        if (std::all_of(field.cbegin(), field.cend(), [](char c) { return (c & 0x80) == 0; })) {
            row.fields.append(QString::fromLatin1(field));
        } else {
            // A field that starts with U+FEFF keeps it: only the table's first bytes may be a
            // byte-order mark.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
            row.fields.append(decoder.decode(field));
            row.utf8 = row.utf8 && !decoder.hasError();
        }
        field.clear();
        fieldStarted = false;
    };
    const qsizetype size = bytes.size();
    for (qsizetype i = from; i < size; ++i) {
        const char c = bytes.at(i);
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < size && bytes.at(i + 1) == '"') {
                field += c;
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        if (c == '"' && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
        } else if (c == ',') {
            endField();
        } else if (c == '\n' || (c == '\r' && i + 1 < size && bytes.at(i + 1) == '\n')) {
            i += c == '\r' ? 1 : 0;
            endField();
            row.end = i + 1;
            row.complete = true;
            rows.push_back(std::exchange(row, CsvRow{}));
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (fieldStarted || !field.isEmpty() || !row.fields.isEmpty() || quoted) {
        endField();
        row.end = size;
        rows.push_back(std::move(row));
    }
    return rows;
}

// A field of the file as a message quotes it: control characters (a NUL included) as \xNN, and
// at most 40 characters of it.
QString shown(const QString& field) {
    constexpr qsizetype kLongest = 40;
    QString text;
    for (const QChar c : field.left(kLongest)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            text += c;
        }
    }
    return field.size() > kLongest ? text + QStringLiteral("…") : text;
}

// Why the bytes cannot be a table of text at all; empty when they may be. A NUL byte anywhere, or
// a first line that is no UTF-8, makes a file of some other kind.
QString notTextProblem(const QByteArray& bytes) {
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0) {
        return QStringLiteral("it is not text but binary data, with a NUL byte at byte %1")
            .arg(nul + 1);
    }
    const qsizetype lineEnd = bytes.indexOf('\n');
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString firstLine = decoder(bytes.left(lineEnd < 0 ? 4096 : lineEnd));
    if (decoder.hasError()) {
        return QStringLiteral("it is not text in UTF-8 but binary data or another encoding");
    }
    return QString();
}

QStringList columnNames() {
    static const QStringList names =
        QString::fromLatin1(CycleRecords::csvHeader().trimmed()).split(QLatin1Char(','));
    return names;
}

// Why these fields are not the header of a cycle table; empty when they are.
QString headerProblem(const QStringList& fields) {
    const QStringList ours = columnNames();
    if (std::any_of(fields.cbegin(), fields.cend(),
                    [](const QString& field) { return field.contains(QLatin1Char('\r')); })) {
        return QStringLiteral("its lines end in CR alone, not in CR LF or LF");
    }
    if (fields.size() == 1) {
        // A spreadsheet set to another list separator saves the same columns thus.
        for (const QString& separator : {QStringLiteral(";"), QStringLiteral("\t")}) {
            if (fields.front().split(separator) == ours) {
                return QStringLiteral("its fields are separated by \"%1\", not by commas")
                    .arg(separator == QLatin1String("\t") ? QStringLiteral("tab") : separator);
            }
        }
    }
    if (std::none_of(fields.cbegin(), fields.cend(),
                     [&ours](const QString& field) { return ours.contains(field); })) {
        return QStringLiteral("its first line is not the header of a cycle table");
    }
    for (qsizetype i = 0; i < std::max(fields.size(), ours.size()); ++i) {
        if (i >= fields.size()) {
            return QStringLiteral("its header has no column %1 (\"%2\")").arg(i + 1).arg(ours[i]);
        }
        if (i >= ours.size()) {
            return QStringLiteral("its header has a column %1 (\"%2\") that a cycle table has not")
                .arg(i + 1)
                .arg(shown(fields[i]));
        }
        if (fields[i] != ours[i]) {
            return QStringLiteral("its header's column %1 is \"%2\" where a cycle table has \"%3\"")
                .arg(i + 1)
                .arg(shown(fields[i]), ours[i]);
        }
    }
    return QString();
}

std::optional<qint64> wholeNumber(const QString& text, bool emptyIsZero) {
    if (text.isEmpty() && emptyIsZero) {
        return 0;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value >= 0 ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> nonNegative(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) && value >= 0 && value < 1e12 ? std::optional<double>(value)
                                                                    : std::nullopt;
}

}  // namespace

CycleRecords::ReadBack CycleRecords::fromCsv(const QByteArray& csv) {
    ReadBack result;
    if (csv.startsWith("\xFF\xFE") || csv.startsWith("\xFE\xFF")) {
        result.problem = QStringLiteral("it is in UTF-16, not in UTF-8");
        return result;
    }
    result.problem = notTextProblem(csv);
    if (!result.problem.isEmpty()) {
        return result;
    }
    // A byte-order mark some programs put in front of UTF-8; it stays in front of the rows.
    const QByteArray byteOrderMark("\xEF\xBB\xBF");
    const std::vector<CsvRow> rows =
        csvRows(csv, csv.startsWith(byteOrderMark) ? byteOrderMark.size() : 0);
    if (rows.empty()) {
        result.problem = QStringLiteral("it holds no header");
        return result;
    }
    result.problem = headerProblem(rows.front().fields);
    if (result.problem.isEmpty() && !rows.front().complete) {
        result.problem = QStringLiteral("its header has no line end");
    }
    if (!result.problem.isEmpty()) {
        return result;
    }
    result.completeLength = rows.front().end;
    const QStringList& operations = markerNames();
    qint64 previousNumber = 0;
    for (size_t i = 1; i < rows.size() && rows[i].complete; ++i) {
        const QStringList& f = rows[i].fields;
        const QString where = QStringLiteral("row %1").arg(i + 1);
        const auto refuse = [&result, &where](const QString& what) {
            result.records.clear();
            result.completeLength = 0;
            result.problem = where + what;
            return result;
        };
        if (f.size() == 1 && f.front().isEmpty()) {
            return refuse(QStringLiteral(" is empty"));
        }
        if (f.size() != columnNames().size()) {
            return refuse(
                QStringLiteral(" has %1 fields, not %2").arg(f.size()).arg(columnNames().size()));
        }
        if (!rows[i].utf8) {
            return refuse(QStringLiteral(" is not in UTF-8"));
        }
        const auto badField = [&f](int column, const QString& isNot) {
            return QStringLiteral(": %1 \"%2\" is %3")
                .arg(columnNames()[column], shown(f[column]), isNot);
        };
        const std::optional<qint64> number = wholeNumber(f[0], false);
        if (!number || *number == 0) {
            return refuse(badField(0, QStringLiteral("not a whole number from 1 up")));
        }
        if (*number <= previousNumber) {
            return refuse(QStringLiteral(" holds record %1 after record %2: the records are not "
                                         "in order")
                              .arg(*number)
                              .arg(previousNumber));
        }
        const std::optional<qint64> test = wholeNumber(f[1], true);
        if (!test || *test > INT_MAX) {
            return refuse(badField(1, QStringLiteral("not a test number")));
        }
        const std::optional<qint64> cycle = wholeNumber(f[2], true);
        if (!cycle || *cycle > INT_MAX) {
            return refuse(badField(2, QStringLiteral("not a cycle number")));
        }
        const bool isMarker = operations.contains(f[3]);
        if (!isMarker && f[3] != QLatin1String("dispense") && f[3] != QLatin1String("capture")) {
            return refuse(badField(3, QStringLiteral("none of dispense, capture, ") +
                                          operations.join(QStringLiteral(", "))));
        }
        if (isMarker && !f[5].isEmpty()) {
            return refuse(QStringLiteral(": a %1 row has no result, yet it holds \"%2\"")
                              .arg(f[3], shown(f[5])));
        }
        if (!isMarker && f[5] != QLatin1String("success") && f[5] != QLatin1String("error") &&
            f[5] != QLatin1String("unknown")) {
            return refuse(badField(5, QStringLiteral("none of success, error, unknown")));
        }
        const std::optional<double> startedSeconds = nonNegative(f[6]);
        if (!startedSeconds) {
            return refuse(badField(6, QStringLiteral("not a number of seconds")));
        }
        const std::optional<double> durationMs = nonNegative(f[7]);
        if (!durationMs) {
            return refuse(badField(7, QStringLiteral("not a number of milliseconds")));
        }
        const QDateTime startedAt = QDateTime::fromString(f[9], Qt::ISODateWithMs);
        if (!f[9].isEmpty() && !startedAt.isValid()) {
            return refuse(badField(9, QStringLiteral("not a date and time in ISO 8601")));
        }
        previousNumber = *number;
        CycleRecord record;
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
        record.acceptedAt = Clock::Micros(static_cast<qint64>(std::llround(*startedSeconds * 1e6)));
        record.duration = Clock::Micros(static_cast<qint64>(std::llround(*durationMs * 1000.0)));
        record.status = f[8];
        record.startedAt = startedAt;
        result.records.push_back(std::move(record));
        result.completeLength = rows[i].end;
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
