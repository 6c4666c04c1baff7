#include "status/cycle_records.h"

#include <QLocale>

#include <algorithm>
#include <vector>

namespace k7 {

namespace {

QString millisecondsText(Clock::Micros micros) {
    return QString::number(static_cast<double>(micros.count()) / 1000.0, 'f', 3);
}

QString operationName(CardOperation operation) {
    return operation == CardOperation::Dispense ? QStringLiteral("dispense")
                                                : QStringLiteral("capture");
}

}  // namespace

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
            ++currentTest_;
            currentCycle_ = 0;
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

QByteArray CycleRecords::toCsv() const {
    QString text = QStringLiteral(
        "record,test,cycle,operation,command,result,started_s,"
        "duration_ms,status\r\n");
    text.reserve(text.size() + static_cast<qsizetype>(records_.size()) * 64);
    for (const CycleRecord& record : records_) {
        const QStringList fields = {
            QString::number(record.number),
            record.test > 0 ? QString::number(record.test) : QString(),
            record.cycle > 0 ? QString::number(record.cycle) : QString(),
            operationName(record.operation),
            csvField(record.command),
            record.success ? QStringLiteral("success") : QStringLiteral("error"),
            QString::number(static_cast<double>((record.acceptedAt - origin_).count()) / 1e6, 'f',
                            3),
            millisecondsText(record.duration),
            csvField(record.status),
        };
        text += fields.join(QLatin1Char(','));
        text += QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

}  // namespace k7
