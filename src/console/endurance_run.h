#pragma once

#include "link/line_diagnostics.h"
#include "platform/clock.h"
#include "platform/durable_file.h"
#include "status/cycle_records.h"
#include "status/run_report.h"
#include "status/test_progress.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace k7 {

class Console;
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
class EnduranceRun : public QObject {
    Q_OBJECT
public:
    enum class Mode { Capture, Out };

    struct Options {
        int quantity = 0;
        Mode mode = Mode::Capture;
        int comNumber = 1;
        QString settings = QStringLiteral("9600n81");
        QString logPath;  // empty: no log saved
        QString csvPath;  // empty: no cycle table saved
        // Continue the run recorded in csvPath: its cycles count, and only the rest are run.
        bool resume = false;
        // A run in which nothing is counted for this long ends.
        int stallTimeoutSeconds = 60;
        QString junitPath;    // empty: no JUnit XML report
        QString metricsPath;  // empty: no Prometheus text file
        QString chartPath;    // empty: no chart; .svg or .png
    };

    // Exit statuses.
    static constexpr int kPassed = 0;
    static constexpr int kStoppedOnError = 1;
    static constexpr int kSetupFailed = 2;
    static constexpr int kInterrupted = 130;
    static constexpr int kTerminated = 143;
    // A command line that cannot be run as written (sysexits.h's EX_USAGE).
    static constexpr int kUsage = 64;

    // Where the progress goes. interactive: a terminal, where the progress line is redrawn in
    // place once a second; otherwise one line a cycle.
    struct Output {
        std::function<void(const QString&)> write;  // text as it is, no line end added
        bool interactive = false;
    };

    // Draws the Cycles chart of the records into a file (the views know how); the reason when
    // it could not.
    using ChartDrawer =
        std::function<std::optional<QString>(const CycleRecords&, const QString& path)>;

    EnduranceRun(Console& console, HeadlessPrompts& prompts, TimerFactory& timers, Options options,
                 Output output, QObject* parent = nullptr);
    ~EnduranceRun() override;

    // The combo texts of the settings dialog for a settings text such as "9600n81": baud,
    // parity, data bits, stop bits. Nothing for a text the dialog cannot show.
    static std::optional<QStringList> settingsCombos(const QString& settings);

    // Without one, a run asked for a chart ends with the chart not written.
    void setChartDrawer(ChartDrawer drawer) { drawChart_ = std::move(drawer); }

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
    // What the earlier run that this one goes on with had done.
    struct Earlier {
        int test = 0;
        int cycles = 0;  // cycles completed
        qint64 dispenses = 0;
        qint64 dispenseErrors = 0;
        qint64 captures = 0;
        qint64 captureErrors = 0;
        bool cutShort = false;  // its last cycle was started and not completed
    };

    void tell(const QString& line);
    // "interrupted by Ctrl-C" or "terminated by SIGTERM".
    QString interruptReason() const;
    // The Status lines of the failed record waiting for them, now that the handler is through.
    void keepStatusLines();
    // Reads the table an earlier run left for --resume; the exit status when it cannot be
    // gone on with.
    std::optional<int> readEarlierRun();
    std::optional<int> openRecordFiles();
    QString connectFailure(const QString& port) const;
    void recordAdded();
    void watch();
    void stall();
    QString stepUnderWay() const;
    QString errorDetails() const;
    QString modeName() const;
    void showProgress(bool cycleEnded);
    void testEnded();
    void settle();
    // Ends the run: the console stops, the files are written (unless nothing was run), the
    // summary is told.
    int finish(int status, const QString& reason, bool saveFiles = true);
    bool filesWritable();
    bool closeFiles();
    void fileFailed(const QString& path, const QString& reason);
    RunDescription description() const;
    // atOnce: now, whatever the time since the last rewrite.
    void writeMetrics(const QString& state, bool atOnce);
    void appendToLog(const QByteArray& bytes);
    // The JUnit report and the chart, each replaced whole.
    void writeResults(const QString& endReason, bool passed);
    void replaceFile(const QString& path, const QByteArray& content);

    Console& console_;
    HeadlessPrompts& prompts_;
    Options options_;
    Output output_;
    std::unique_ptr<Timer> redrawTimer_;
    std::unique_ptr<Timer> settleTimer_;
    std::unique_ptr<Timer> watchTimer_;
    ChartDrawer drawChart_;
    std::unique_ptr<RunMetrics> metrics_;
    QDateTime startedAt_;
    int runTest_ = 1;
    DurableFile csvFile_;
    DurableFile logFile_;
    QByteArray logLine_;  // the start of a monitor line not yet ended
    bool metricsDue_ = false;
    std::chrono::steady_clock::time_point metricsWrittenAt_{};
    bool fileFailed_ = false;
    Earlier earlier_;
    std::vector<CycleRecord> earlierRecords_;
    // The Status lines at the time of each failed record, for the messages and the report.
    QHash<qint64, QStringList> statusLinesByRecord_;
    qint64 statusLinesPendingFor_ = 0;
    bool connected_ = false;
    Clock::Micros runStartedAt_{0};
    Clock::Micros lastCountedAt_{0};
    LineDiagnostics::Activity activityAtLastCount_;
    // The time left as estimated when the latest cycle ended, and when that was.
    std::optional<Clock::Micros> estimate_;
    Clock::Micros estimatedAt_{0};
    bool stalled_ = false;
    int stallStatus_ = kSetupFailed;
    QString stallReason_;
    bool started_ = false;
    bool ending_ = false;
    bool interrupted_ = false;
    int interruptStatus_ = kInterrupted;
    bool progressShown_ = false;
    int settleTicks_ = 0;
    std::optional<int> finishedWith_;
};

}  // namespace k7
