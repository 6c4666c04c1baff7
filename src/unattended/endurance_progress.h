#pragma once

#include "platform/clock.h"
#include "status/cycle_records.h"
#include "status/earlier_run.h"
#include "status/test_progress.h"
#include "unattended/endurance_options.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace k7 {

// Where an unattended run's progress and messages go. interactive: a terminal, where the
// progress line is redrawn in place once a second; otherwise one line a cycle.
struct EnduranceOutput {
    std::function<void(const QString&)> write;  // text as it is, no line end added
    bool interactive = false;
};

// How far an unattended run has come: this run's dispenses, captures and cycles on top of those
// of an earlier run it goes on with, the estimate of the time left, and the progress line and
// messages on the output.
class EnduranceProgress {
public:
    EnduranceProgress(const EnduranceOptions& options, EnduranceOutput output);

    // The cycles of the earlier run that this one goes on with count as done.
    void goOnFrom(const EarlierRun& earlier) { earlier_ = earlier; }
    // The test started for the first time.
    void started(Clock::Micros at) { runStartedAt_ = at; }

    // What a record of test `runTest` counted.
    struct Counted {
        bool ofTheRun = false;  // a dispense or capture of the run's own test
        bool error = false;     // it failed, as the dispenser said
        bool cycleEnded = false;
    };
    Counted count(const CycleRecord& record, int runTest, Clock::Micros now);
    // An error ends the test: no time is left to estimate.
    void dropEstimate() { estimate_.reset(); }

    // Completed cycles, the earlier run's included.
    int cyclesDone() const { return earlier_.cyclesDone + cyclesDone_; }
    // This run's own.
    int cyclesDoneHere() const { return cyclesDone_; }
    qint64 dispensesHere() const { return dispenses_; }
    bool errorsHere() const { return dispenseErrors_ != 0 || captureErrors_ != 0; }

    // The run's progress from the console's: its counts and the earlier run's, the time since
    // the test first started (none before), and the time left while `counting` down.
    TestProgress progress(TestProgress console, Clock::Micros now, bool started,
                          bool counting) const;

    bool interactive() const { return output_.interactive; }
    // A message line: "k7console: ..." (a progress line drawn in place is cleared first).
    void tell(const QString& line);
    // The progress line: redrawn in place, or written as a line of its own when a cycle ended.
    void show(const TestProgress& progress, bool cycleEnded);

private:
    const EnduranceOptions& options_;
    EnduranceOutput output_;
    bool lineShown_ = false;
    EarlierRun earlier_;
    // This run's own dispenses and captures, and the cycles it completed.
    qint64 dispenses_ = 0;
    qint64 dispenseErrors_ = 0;
    qint64 captures_ = 0;
    qint64 captureErrors_ = 0;
    int cyclesDone_ = 0;
    // When each cycle of this run began (the acceptance of its dispense), for the estimate.
    QHash<int, Clock::Micros> cycleBegan_;
    int firstCycleCompleted_ = 0;
    Clock::Micros runStartedAt_{0};
    // The time left as estimated when the latest cycle ended, and when that was.
    std::optional<Clock::Micros> estimate_;
    Clock::Micros estimatedAt_{0};
};

}  // namespace k7
