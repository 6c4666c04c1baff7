#pragma once

#include "console/endurance_options.h"
#include "console/endurance_progress.h"
#include "console/stall_watch.h"
#include "link/line_diagnostics.h"
#include "platform/clock.h"
#include "platform/durable_file.h"
#include "status/cycle_records.h"
#include "status/earlier_run.h"
#include "status/run_report.h"
#include "status/test_progress.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace k7 {

class Console;
class ConsoleReadModel;
class HeadlessPrompts;
class RunMetrics;
class Timer;
class TimerFactory;

// An automatic test run without windows, for a bench left alone overnight: it connects as
// "Comm Setup" and OK do, ticks "Q'ty Setting" with the quantity, starts "Auto Dispense" in the
// chosen mode and lets the console's own timers and poll do the rest. It reports progress as
// text, writes each monitor line and each cycle record to its file as it is made (so a crash
// loses at most the line being written), can go on with a run that was cut short, ends a run
// that stops making progress, and ends with an exit status.
class EnduranceRun : public QObject, public EnduranceExitStatus {
    Q_OBJECT
public:
    using Mode = EnduranceOptions::Mode;
    using Options = EnduranceOptions;
    static constexpr int kLowestStallLimitSeconds = EnduranceOptions::kLowestStallLimitSeconds;

    using Output = EnduranceOutput;

    // Draws the Cycles chart of the records into a file (the views know how); the reason when
    // it could not.
    using ChartDrawer =
        std::function<std::optional<QString>(const CycleRecords&, const QString& path)>;

    EnduranceRun(Console& console, HeadlessPrompts& prompts, TimerFactory& timers, Options options,
                 Output output, QObject* parent = nullptr);
    ~EnduranceRun() override;

    // Without one, a run asked for a chart ends with the chart not written.
    void setChartDrawer(ChartDrawer drawer) { drawChart_ = std::move(drawer); }
    // Asked before each command the run itself starts: the exit status of a Ctrl-C or a
    // request to terminate that came in meanwhile and was not delivered through interrupt()
    // yet, so that a run told to end before its first command sends nothing.
    void setPendingInterrupt(std::function<std::optional<int>()> pending) {
        pendingInterrupt_ = std::move(pending);
    }
    // Whether a device path exists now; the run looks a few times a second while it waits for
    // a device to come back. Without one, the file system is asked.
    void setDevicePresence(std::function<bool(const QString& path)> present) {
        devicePresent_ = std::move(present);
    }

    // Connects and starts the test. Returns the exit status when the run ended already (it
    // could not connect, a file cannot be written, the dispenser refused the first dispense);
    // otherwise the run goes on in the event loop and ends with finished().
    std::optional<int> start();

    // Ctrl-C or a request to terminate: the first performs "Stop" (a card left at the door is
    // captured) and lets the capture finish; a second one ends at once. The files are written
    // either way.
    // exitStatus: what the run ends with, 130 after Ctrl-C, 143 after a request to terminate.
    void interrupt(int exitStatus = kInterrupted);

    bool isFinished() const { return finishedWith_.has_value(); }
    std::optional<int> exitStatus() const { return finishedWith_; }

    // The run's progress as the progress line shows it: cycles of earlier runs that this one
    // goes on with included.
    TestProgress progress() const;

signals:
    void finished(int exitStatus);

private:
    enum class Phase { NotStarted, Recovering, Running, Ending, WaitingForDevice, Finished };

    void tell(const QString& line);
    // "interrupted by Ctrl-C" or "terminated by SIGTERM".
    QString interruptReason() const;
    // The Status lines of the failed record waiting for them, now that the handler is through.
    void keepStatusLines();
    bool outputsWritable();
    // A table or log that holds records already, without --resume or --overwrite: refused.
    std::optional<int> refuseExistingRecords();
    // Reads the table an earlier run left for --resume; the exit status when it cannot be
    // gone on with, or nothing is left to run.
    std::optional<int> readEarlierRun();
    std::optional<int> openRecordFiles();
    // Once the dispenser is found: the table and log are started over or gone on with.
    bool prepareRecordFiles();
    void removeFilesNotUsed();
    bool connectToDispenser();
    QString connectFailure(const QString& port) const;
    // Brings the dispenser to the state a cycle starts from, then starts the test.
    void beginRecovery();
    void recoveryStep();
    void startTest();
    std::optional<int> interruptPending();
    void recordAdded();
    void writeRow(const CycleRecord& record);
    void watch();
    void stall();
    QString errorDetails() const;
    void showProgress(bool cycleEnded);
    void testEnded();
    void settle();
    // The device went away: wait for it to come back, or end.
    void deviceLost();
    void waitForDevice();
    // "COM1 (/dev/ttyUSB0)".
    QString deviceName() const;
    // Without the device so far, a wait under way included.
    double secondsWithoutDevice() const;
    // Ends the run: the console stops, commands accepted and not closed get their rows, the
    // files are written (unless nothing was run), the summary is told.
    int finish(int status, const QString& reason, bool saveFiles = true);
    void closeOpenRecords();
    void closeFiles();
    // A file that could not be written; the run ends at once when it is under way.
    void fileFailed(const QString& path, const QString& reason);
    RunDescription description() const;
    // The metrics of the run, the earlier run's records in them, written at once.
    void startMetrics(const QString& state);
    // atOnce: now, whatever the time since the last rewrite.
    void writeMetrics(const QString& state, bool atOnce);
    void appendToLog(const QByteArray& bytes);
    // The JUnit report and the chart, each replaced whole.
    void writeResults(const QString& endReason, bool passed);
    void replaceFile(const QString& path, const QByteArray& content);

    // The run drives the console as an operator would, and reads what it publishes.
    Console& console_;
    const ConsoleReadModel& published_;
    HeadlessPrompts& prompts_;
    Options options_;
    EnduranceProgress progress_;
    std::unique_ptr<Timer> redrawTimer_;
    std::unique_ptr<Timer> settleTimer_;
    std::unique_ptr<Timer> watchTimer_;
    std::unique_ptr<Timer> stepTimer_;
    ChartDrawer drawChart_;
    std::function<std::optional<int>()> pendingInterrupt_;
    std::function<bool(const QString&)> devicePresent_;
    std::unique_ptr<RunMetrics> metrics_;
    StallWatch stallWatch_{options_};
    Phase phase_ = Phase::NotStarted;
    QDateTime startedAt_;
    int runTest_ = 1;
    DurableFile csvFile_;
    DurableFile logFile_;
    // Files this run made; removed again when the run never started.
    QStringList madeFiles_;
    // The length of the earlier table's complete rows: a row cut short after them is cut off
    // once the dispenser is found.
    qint64 earlierTableLength_ = -1;
    QByteArray logLine_;  // the start of a monitor line not yet ended
    bool logWired_ = false;
    // The table and log have been started over or gone on with; until then, log lines wait.
    bool recordFilesReady_ = false;
    QByteArray logHeld_;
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
    // The Status lines at the time of each failed record, for the messages and the report.
    QHash<qint64, QStringList> statusLinesByRecord_;
    qint64 statusLinesPendingFor_ = 0;
    bool connected_ = false;
    bool started_ = false;  // the test was started at least once
    bool interrupted_ = false;
    int interruptStatus_ = kInterrupted;
    // Until when the run lets a movement under way finish before it ends.
    Clock::Micros settleUntil_{0};
    // Recovery: the steps taken, and until when the one under way may last.
    int recoveryActions_ = 0;
    int recoveryReads_ = 0;
    int recoveryTicksWithoutStatus_ = 0;
    qint64 statusRepliesSeen_ = 0;
    Clock::Micros recoveryUntil_{0};
    bool recoveryWaitsForClose_ = false;
    // The device: its path, and while it is away, since when and until when the run waits.
    QString devicePath_;
    qint64 reconnects_ = 0;
    Clock::Micros deviceLostAt_{0};
    Clock::Micros deviceAwayTotal_{0};
    Clock::Micros deviceWaitUntil_{0};
    int cycleAtLoss_ = 0;
    // "Stop" could be pressed when the console last told of a change.
    bool stoppable_ = false;
    std::optional<int> finishedWith_;
};

}  // namespace k7
