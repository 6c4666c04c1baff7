#pragma once

#include "platform/clock.h"
#include "status/cycle_records.h"
#include "status/run_description.h"
#include "status/test_progress.h"
#include "unattended/device_return.h"
#include "unattended/endurance_options.h"
#include "unattended/endurance_progress.h"
#include "unattended/endurance_records.h"
#include "unattended/path_clearing.h"
#include "unattended/run_ending.h"
#include "unattended/stall_watch.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace k7 {

class Console;
class ConsoleReadModel;
class HeadlessPrompts;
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

    using ChartDrawer = EnduranceRecords::ChartDrawer;

    EnduranceRun(Console& console, HeadlessPrompts& prompts, TimerFactory& timers, Options options,
                 Output output, QObject* parent = nullptr);
    ~EnduranceRun() override;

    // Without one, a run asked for a chart ends with the chart not written.
    void setChartDrawer(ChartDrawer drawer) { files_.setChartDrawer(std::move(drawer)); }
    // Asked before each command the run itself starts: the exit status of a Ctrl-C or a
    // request to terminate that came in meanwhile and was not delivered through interrupt()
    // yet, so that a run told to end before its first command sends nothing.
    void setPendingInterrupt(std::function<std::optional<int>()> pending) {
        pendingInterrupt_ = std::move(pending);
    }
    // Asked as the run looks at its progress: whether the process was stopped and continued
    // (SIGSTOP or Ctrl-Z, then SIGCONT) since the last time. The time it did not run is not
    // counted against the stall limit or the wait for a device.
    void setSuspensionNotice(std::function<bool()> continued) {
        suspensionNotice_ = std::move(continued);
    }

    // Connects and starts the test. Returns the exit status when the run ended already (it
    // could not connect, a file cannot be written, the dispenser refused the first dispense);
    // otherwise the run goes on in the event loop and ends with finished().
    std::optional<int> start();

    // Ctrl-C or a request to terminate: the first performs "Stop" (a card left at the door is
    // captured) and lets the capture finish; a second one ends at once. The files are written
    // either way.
    // exitStatus: what the run ends with, 130 after Ctrl-C, 143 after a request to terminate,
    // 129 after a hang-up.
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
    // "nothing was left to run": an earlier run did all its cycles; its results are written
    // again.
    int finishWithNothingLeft();
    // The test number and start of the run, or of the run gone on with.
    void numberTheTest();
    // Follows the console's records and the end of its test.
    void followTheConsole();
    bool connectToDispenser();
    QString connectFailure(const QString& port) const;
    // Brings the dispenser to the state a cycle starts from, then starts the test.
    void beginRecovery();
    void recoveryStep();
    void startTest();
    std::optional<int> interruptPending();
    void recordAdded(const CycleRecord& last);
    void watch();
    // A suspension since the last look at `now` is taken off the stall limit's count, the wait
    // for a device and the ending's time. The watch looks, and so do the wait and the ending.
    void noteSuspension(Clock::Micros now);
    void stall();
    QString errorDetails() const;
    void showProgress(bool cycleEnded);
    void testEnded();
    // The run ends through its ending, which the step timer looks at.
    void beginEnding();
    void endingStep();
    // The device went away: wait for it to come back, or end.
    void deviceLost();
    void waitForDevice();
    // What a device that is back did in the attempt to make it ready that failed, from the
    // line's activity `before` it.
    QString notReadyBecause(const LineDiagnostics::Activity& before) const;
    // Ends the run: the console stops, commands accepted and not closed get their rows, the
    // files are written (unless nothing was run), the summary is told.
    int finish(int status, const QString& reason, bool saveFiles = true);
    void closeOpenRecords();
    // The table or log could not be written: a run under way ends at once.
    void recordLost();
    RunDescription description() const;

    // The run drives the console as an operator would, and reads what it publishes.
    Console& console_;
    const ConsoleReadModel& published_;
    HeadlessPrompts& prompts_;
    Options options_;
    EnduranceProgress progress_;
    // The run's records: the table, the log and the results for other tools.
    EnduranceRecords files_;
    std::unique_ptr<Timer> redrawTimer_;
    std::unique_ptr<Timer> watchTimer_;
    std::unique_ptr<Timer> stepTimer_;
    std::function<std::optional<int>()> pendingInterrupt_;
    std::function<bool()> suspensionNotice_;
    Clock::Micros lastLookAt_{0};
    StallWatch stallWatch_{options_};
    // Brings the dispenser to a cycle's starting state before the first cycle.
    PathClearing clearing_;
    // Lets a movement under way finish, and says how the run ends.
    RunEnding ending_;
    Phase phase_ = Phase::NotStarted;
    QDateTime startedAt_;
    int runTest_ = 1;
    bool logWired_ = false;
    // The Status lines at the time of each failed record, for the messages and the report.
    QHash<qint64, QStringList> statusLinesByRecord_;
    qint64 statusLinesPendingFor_ = 0;
    bool connected_ = false;
    bool detectionSent_ = false;  // the port was opened to look for the dispenser
    bool started_ = false;        // the test was started at least once
    bool interrupted_ = false;
    int interruptStatus_ = kInterrupted;
    // The device, and the wait for it when it went away.
    DeviceReturn deviceReturn_;
    std::optional<int> finishedWith_;
};

}  // namespace k7
