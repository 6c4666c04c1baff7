#pragma once

#include "platform/clock.h"
#include "status/cycle_records.h"
#include "status/run_description.h"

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
    // "starting", "running", "reconnecting" (waiting for its device to come back), "passed",
    // "failed", "stalled", "interrupted", "lost".
    void setState(const QString& state);
    // The run's stall limit, so that a reader can tell a run that hangs or died from one that
    // is merely between two records. This and the time of writing have no sample until set.
    void setStallTimeout(int seconds);
    // How often the device went away, and how long the run has been without it.
    void setReconnects(qint64 count, double secondsWithoutDevice);
    // Why the run failed ("cannot write /x/run.csv: no space left on device"); an empty reason
    // takes it away again.
    void setFailure(const QString& reason);
    // Unix time, in seconds, at which the file is being written: set just before each write.
    void setUpdated(double unixSeconds);
    QByteArray text() const;

private:
    struct Operation {
        qint64 count = 0;
        qint64 errors = 0;
    };

    RunDescription description_;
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
    std::optional<int> stallTimeoutSeconds_;
    qint64 reconnects_ = 0;
    double secondsWithoutDevice_ = 0.0;
    QString failureReason_;
    std::optional<double> updatedAt_;
};

}  // namespace k7
