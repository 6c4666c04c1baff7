#pragma once

#include "platform/clock.h"
#include "status/cycle_records.h"
#include "status/run_report.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

namespace k7 {

// The figures of one run in the Prometheus text exposition format (version 0.0.4), for a
// textfile collector to publish: every series named k7_endurance_* and labelled with the port,
// the device and the mode.
class RunMetrics {
public:
    // The upper bounds of the cycle time histogram's buckets, in seconds (+Inf besides).
    static constexpr std::array<double, 12> kCycleBuckets = {1, 2,  3,  4,  5,  6,
                                                             8, 10, 15, 20, 30, 60};

    explicit RunMetrics(RunDescription description);
    // A record of the run (test == description.test); those of other tests are left out.
    void add(const CycleRecord& record);
    // Counted cycles, resumed ones included.
    void setCyclesDone(int done);
    // "starting", "running", "passed", "failed", "stalled", "interrupted", "lost".
    void setState(const QString& state);
    void setStallTimeout(int seconds) { stallTimeoutSeconds_ = seconds; }
    void setReconnects(qint64 count, double secondsWithoutDevice) {
        reconnects_ = count;
        secondsWithoutDevice_ = secondsWithoutDevice;
    }
    void setFailure(const QString& reason) { failure_ = reason; }
    void setUpdated(double unixSeconds) { updated_ = unixSeconds; }
    QByteArray text() const;

private:
    struct Operation {
        qint64 count = 0;
        qint64 errors = 0;
    };

    RunDescription description_;
    int stallTimeoutSeconds_ = 0;
    qint64 reconnects_ = 0;
    double secondsWithoutDevice_ = 0.0;
    QString failure_;
    double updated_ = 0.0;
    QString state_ = QStringLiteral("starting");
    int cyclesDone_ = 0;
    Operation dispense_;
    Operation capture_;
    std::array<qint64, kCycleBuckets.size()> bucketCounts_{};
    qint64 cycleCount_ = 0;
    double cycleSecondsSum_ = 0.0;
    // The cycle being timed: its number and where its first record started.
    int timedCycle_ = 0;
    Clock::Micros timedCycleStart_{0};
    // Unix time, in seconds, at which the latest record ended.
    std::optional<double> lastRecordEnd_;
};

}  // namespace k7
