#include "status/run_metrics.h"

#include <QLocale>

#include <algorithm>
#include <utility>

namespace k7 {

namespace {

const QStringList& knownStates() {
    static const QStringList states = {
        QStringLiteral("starting"),    QStringLiteral("running"), QStringLiteral("reconnecting"),
        QStringLiteral("passed"),      QStringLiteral("failed"),  QStringLiteral("stalled"),
        QStringLiteral("interrupted"), QStringLiteral("lost"),
    };
    return states;
}

// A label value as the text format wants it: backslash, double quote and line feed escaped.
QString labelValue(const QString& value) {
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('\\')) {
            escaped += QStringLiteral("\\\\");
        } else if (c == QLatin1Char('"')) {
            escaped += QStringLiteral("\\\"");
        } else if (c == QLatin1Char('\n')) {
            escaped += QStringLiteral("\\n");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

QString number(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

class Exposition {
public:
    explicit Exposition(QString commonLabels) : common_(std::move(commonLabels)) {}

    void family(const char* name, const char* type, const char* help) {
        text_ += QStringLiteral("# HELP k7_endurance_%1 %2\n# TYPE k7_endurance_%1 %3\n")
                     .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
    }
    // extraLabels: `name="value"` pairs already escaped, or empty.
    void sample(const char* name, const QString& extraLabels, const QString& value) {
        text_ +=
            QStringLiteral("k7_endurance_%1{%2%3} %4\n")
                .arg(QLatin1String(name), common_,
                     extraLabels.isEmpty() ? QString() : QLatin1Char(',') + extraLabels, value);
    }
    QByteArray bytes() const { return text_.toUtf8(); }

private:
    QString common_;
    QString text_;
};

}  // namespace

RunMetrics::RunMetrics(RunDescription description) : description_(std::move(description)) {}

void RunMetrics::add(const CycleRecord& record) {
    // Marker rows are the run's events, not operations.
    if (record.test != description_.test || !record.marker.isEmpty()) {
        return;
    }
    Operation& operation = record.operation == CardOperation::Dispense ? dispense_ : capture_;
    ++operation.count;
    // A command whose outcome was never seen is not known to have failed.
    operation.errors += record.success || !record.outcomeSeen ? 0 : 1;
    const double end = static_cast<double>(record.startedAt.toMSecsSinceEpoch()) / 1e3 +
                       static_cast<double>(record.duration.count()) / 1e6;
    lastRecordEnd_ = std::max(lastRecordEnd_.value_or(end), end);

    if (record.cycle != timedCycle_) {
        timedCycle_ = record.cycle;
        timedCycleStart_ = record.acceptedAt;
    }
    timedCycleStart_ = std::min(timedCycleStart_, record.acceptedAt);
    const CardOperation completing = description_.mode == QLatin1String("out")
                                         ? CardOperation::Dispense
                                         : CardOperation::Capture;
    if (record.cycle > 0 && record.success && record.operation == completing) {
        const double seconds =
            static_cast<double>((record.acceptedAt + record.duration - timedCycleStart_).count()) /
            1e6;
        for (size_t i = 0; i < kCycleBuckets.size(); ++i) {
            bucketCounts_[i] += seconds <= kCycleBuckets[i] ? 1 : 0;
        }
        ++cycleCount_;
        cycleSecondsSum_ += seconds;
    }
}

void RunMetrics::setCyclesDone(int done) {
    cyclesDone_ = done;
}

void RunMetrics::setState(const QString& state) {
    state_ = state;
}

void RunMetrics::setStallTimeout(int seconds) {
    stallTimeoutSeconds_ = seconds;
}

void RunMetrics::setReconnects(qint64 count, double secondsWithoutDevice) {
    reconnects_ = count;
    secondsWithoutDevice_ = secondsWithoutDevice;
}

void RunMetrics::setFailure(const QString& reason) {
    failureReason_ = reason;
}

void RunMetrics::setUpdated(double unixSeconds) {
    updatedAt_ = unixSeconds;
}

QByteArray RunMetrics::text() const {
    Exposition out(QStringLiteral("port=\"%1\",device=\"%2\",mode=\"%3\"")
                       .arg(labelValue(description_.port), labelValue(description_.device),
                            labelValue(description_.mode)));

    out.family("cycles_total", "counter", "Cycles completed, those of a resumed run included.");
    out.sample("cycles_total", QString(), QString::number(cyclesDone_));

    const std::pair<QString, const Operation*> operations[] = {
        {QStringLiteral("operation=\"dispense\""), &dispense_},
        {QStringLiteral("operation=\"capture\""), &capture_},
    };
    out.family("operations_total", "counter", "Dispenses and captures the dispenser ended.");
    for (const auto& [label, operation] : operations) {
        out.sample("operations_total", label, QString::number(operation->count));
    }
    out.family("errors_total", "counter", "Dispenses and captures that ended in an error.");
    for (const auto& [label, operation] : operations) {
        out.sample("errors_total", label, QString::number(operation->errors));
    }

    out.family("cycle_duration_seconds", "histogram",
               "Time from a cycle's dispense command to the end of its last operation.");
    for (size_t i = 0; i < kCycleBuckets.size(); ++i) {
        out.sample("cycle_duration_seconds_bucket",
                   QStringLiteral("le=\"%1\"").arg(number(kCycleBuckets[i])),
                   QString::number(bucketCounts_[i]));
    }
    out.sample("cycle_duration_seconds_bucket", QStringLiteral("le=\"+Inf\""),
               QString::number(cycleCount_));
    out.sample("cycle_duration_seconds_sum", QString(), number(cycleSecondsSum_));
    out.sample("cycle_duration_seconds_count", QString(), QString::number(cycleCount_));

    out.family("quantity", "gauge", "Cycles the run was asked for.");
    out.sample("quantity", QString(), QString::number(description_.quantity));

    out.family("state", "gauge", "The state of the run: 1 for the current one, 0 for the others.");
    QStringList states = knownStates();
    if (!states.contains(state_)) {
        states.append(state_);
    }
    for (const QString& state : states) {
        out.sample("state", QStringLiteral("state=\"%1\"").arg(labelValue(state)),
                   state == state_ ? QStringLiteral("1") : QStringLiteral("0"));
    }

    out.family("last_record_timestamp_seconds", "gauge",
               "Unix time at which the latest dispense or capture ended.");
    if (lastRecordEnd_) {
        out.sample("last_record_timestamp_seconds", QString(),
                   QString::number(*lastRecordEnd_, 'f', 3));
    }

    out.family("stall_timeout_seconds", "gauge",
               "The run's stall limit: it ends once nothing is counted for this long.");
    if (stallTimeoutSeconds_) {
        out.sample("stall_timeout_seconds", QString(), QString::number(*stallTimeoutSeconds_));
    }
    out.family("reconnects_total", "counter",
               "Times the device went away during the run (a run waiting for it counts it already).");
    out.sample("reconnects_total", QString(), QString::number(reconnects_));
    out.family("device_absent_seconds_total", "counter",
               "Seconds the run spent waiting for its device to come back.");
    out.sample("device_absent_seconds_total", QString(), number(secondsWithoutDevice_));

    // An info metric: the reason is in the label, the value is always 1.
    out.family("failure_info", "gauge", "Why the run failed, in the reason label.");
    if (!failureReason_.isEmpty()) {
        out.sample("failure_info", QStringLiteral("reason=\"%1\"").arg(labelValue(failureReason_)),
                   QStringLiteral("1"));
    }

    out.family("updated_timestamp_seconds", "gauge",
               "Unix time at which this file was last written.");
    if (updatedAt_) {
        out.sample("updated_timestamp_seconds", QString(), QString::number(*updatedAt_, 'f', 3));
    }
    return out.bytes();
}

}  // namespace k7
