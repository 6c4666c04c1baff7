#pragma once

#include "platform/clock.h"
#include "platform/durable_file.h"
#include "status/cycle_records.h"
#include "status/earlier_run.h"
#include "status/run_description.h"
#include "unattended/endurance_options.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace k7 {

class RunMetrics;

// What an unattended run leaves behind: the cycle table and the log, written a whole row or
// line at a time as they are made and locked for the run; the table of an earlier run read
// back for --resume; and the results for other tools (metrics, JUnit, chart), each replaced
// whole. Existing records are never wiped by mistake, and a file that cannot be written is told
// once.
class EnduranceRecords {
public:
    struct Hooks {
        // A message for the operator.
        std::function<void(const QString&)> tell;
        // The table or the log could not be written: a run under way ends.
        std::function<void()> recordLost;
        // The run as its reports describe it, as of now.
        std::function<RunDescription()> describe;
    };
    // Draws the Cycles chart of the records into a file (the views know how); the reason when
    // it could not.
    using ChartDrawer =
        std::function<std::optional<QString>(const CycleRecords&, const QString& path)>;

    EnduranceRecords(const EnduranceOptions& options, const CycleRecords& records, Clock& clock,
                     Hooks hooks);
    ~EnduranceRecords();

    // Without one, a run asked for a chart ends with the chart not written.
    void setChartDrawer(ChartDrawer drawer) { drawChart_ = std::move(drawer); }

    // Before the first command. Each file asked for can be written.
    bool outputsWritable();
    // A table or log that holds records already, without --resume or --overwrite: refused.
    std::optional<int> refuseExistingRecords();
    // The table and log opened to append and locked, nothing of them changed yet.
    std::optional<int> openRecordFiles();
    // Reads the table an earlier run left for --resume; the exit status when it cannot be
    // gone on with, or nothing is left to run.
    std::optional<int> readEarlierRun();
    const EarlierRun& earlier() const { return earlier_; }
    const std::vector<CycleRecord>& earlierRecords() const { return earlierRecords_; }
    // Once the dispenser is found: the table and log are started over or gone on with.
    bool prepareRecordFiles();
    // A run that never started: the files it made are removed, the others closed.
    void removeFilesNotUsed();

    // The log is kept.
    bool logged() const { return logFile_.isOpen(); }
    // A piece of the monitor's text; the log takes it a whole line at a time.
    void logMonitorText(const QString& more);
    void appendToLog(const QByteArray& bytes);
    void writeRow(const CycleRecord& record);
    // The table and log reach the disk now and then; the metrics are rewritten when due.
    void syncIfDue();
    // The table, the log, or a results file could not be written.
    void fileFailed(const QString& path, const QString& reason);

    // The metrics of the run, the earlier run's records in them, written at once.
    void startMetrics(const QString& state);
    // A record counted in the metrics, rewritten when due.
    void countInMetrics(const CycleRecord& record, int cyclesDone);
    void setMetricsFailure(const QString& reason);
    // atOnce: now, whatever the time since the last rewrite.
    void writeMetrics(const QString& state, bool atOnce);
    // The JUnit report and the chart, each replaced whole.
    void writeResults(const QString& endReason, bool passed, bool started,
                      const QHash<qint64, QStringList>& statusLines);
    void closeFiles();

    // The first record file that could not be written, as told ("cannot write ...").
    const QString& fileFailure() const { return fileFailure_; }
    bool recordsFailing() const { return !failedFiles_.isEmpty(); }
    // A results file whose latest writing failed.
    bool resultsFailing() const { return !resultsFailing_.isEmpty(); }
    // Every file that could not be written.
    QStringList notWritten() const;

private:
    void replaceFile(const QString& path, const QByteArray& content);

    const EnduranceOptions& options_;
    const CycleRecords& records_;
    Clock& clock_;
    Hooks hooks_;
    ChartDrawer drawChart_;
    DurableFile csvFile_;
    DurableFile logFile_;
    // Files this run made; removed again when the run never started.
    QStringList madeFiles_;
    // The length of the earlier table's complete rows: a row cut short after them is cut off
    // once the dispenser is found.
    qint64 earlierTableLength_ = -1;
    QByteArray logLine_;  // the start of a monitor line not yet ended
    // The table and log have been started over or gone on with; until then, log lines wait.
    bool recordFilesReady_ = false;
    QByteArray logHeld_;
    std::unique_ptr<RunMetrics> metrics_;
    bool metricsDue_ = false;
    QString metricsState_;
    std::chrono::steady_clock::time_point metricsWrittenAt_{};
    // Files that could not be written, each told once, and the first reason.
    QStringList failedFiles_;
    QString fileFailure_;
    // Results files (metrics, JUnit, chart) whose latest writing failed.
    QSet<QString> resultsFailing_;
    EarlierRun earlier_;
    std::vector<CycleRecord> earlierRecords_;
};

}  // namespace k7
