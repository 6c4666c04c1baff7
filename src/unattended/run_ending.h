#pragma once

#include "console/console_read_model.h"
#include "platform/clock.h"
#include "unattended/endurance_options.h"

#include <QString>

#include <functional>
#include <optional>

namespace k7 {

class EnduranceProgress;
class EnduranceRecords;
class FakamainForm;
class StallWatch;

// Ends an unattended run: a movement under way is let finish (a card on its way to the door
// reaches it and "Stop" captures it; the capture "Stop" sent ends), within a time limit and
// only while the dispenser answers, and then the run's state says how it ends: a record lost,
// a signal, a stall, a lost device (waited for, or the end), all cycles done, or a dispenser
// error.
class RunEnding {
public:
    // How often the ending looks, in milliseconds.
    static constexpr int kInterval = 100;

    struct Hooks {
        // The exit status of the signal that told the run to end, if one did.
        std::function<std::optional<int>()> interruption;
        // ": the dispense (DC) of cycle 3 failed with status ...", for a dispenser error.
        std::function<QString()> errorDetails;
    };

    // How the run ends: with an exit status and a reason, or by waiting for the device that
    // went away.
    struct Verdict {
        bool waitForDevice = false;
        int exitStatus = EnduranceExitStatus::kPassed;
        QString reason;
    };

    RunEnding(const ConsoleReadModel& published, FakamainForm& form,
              const EnduranceOptions& options, const StallWatch& stallWatch,
              const EnduranceRecords& files, const EnduranceProgress& progress, Hooks hooks);

    // The ending starts, and lasts until `until` at most; `pressStop`: "Stop" is pressed now.
    void begin(Clock::Micros until, bool pressStop);
    // The ending starts by letting the card on its way to the door reach it (until `throughBy`
    // at most), and then presses "Stop".
    void beginAfterTheCard(Clock::Micros throughBy, Clock::Micros until);
    // The ending presses "Stop" and ends at once with `verdict`.
    void endNow(Verdict verdict);
    // The ending under way ends by `until` at the latest.
    void bringCloser(Clock::Micros until) { until_ = std::min(until_, until); }
    // The process did not run for `duration` (stopped and continued): the movement under way
    // has that much longer to be seen to end.
    void suspended(Clock::Micros duration) {
        until_ += duration;
        if (cardThroughBy_) {
            *cardThroughBy_ += duration;
        }
    }
    // One look at `now`. Nothing while a movement under way is let finish.
    std::optional<Verdict> step(Clock::Micros now);

    // What the results say of a run that ended with `status`: "passed", "stalled",
    // "interrupted", "lost" (after it had `connected`) or "failed".
    QString resultState(int status, bool connected) const;

    // Why a run told to end by a signal ended: "interrupted by Ctrl-C", "terminated by SIGTERM",
    // "hung up by SIGHUP".
    static QString signalReason(int exitStatus);
    // "a second SIGTERM ends at once".
    static QString secondSignal(int exitStatus);

private:
    Verdict verdict() const;

    const ConsoleReadModel& published_;
    FakamainForm& form_;
    const EnduranceOptions& options_;
    const StallWatch& stallWatch_;
    const EnduranceRecords& files_;
    const EnduranceProgress& progress_;
    Hooks hooks_;
    // Until when the ending lets a movement under way finish.
    Clock::Micros until_{0};
    // "Stop" waits for the card on its way to the door until then.
    std::optional<Clock::Micros> cardThroughBy_;
    // How the run ends, when that was known as the ending began.
    std::optional<Verdict> given_;
};

}  // namespace k7
