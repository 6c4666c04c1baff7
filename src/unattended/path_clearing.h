#pragma once

#include "console/console_read_model.h"
#include "platform/clock.h"
#include "unattended/endurance_options.h"

#include <QString>

#include <functional>
#include <optional>

namespace k7 {

class FakamainForm;

// Brings the dispenser to the state a cycle starts from before the first cycle. It reads the
// dispenser's status as an operator would ("Ad. Status(AP)") and clears the card path the way
// the run will go on: a card left in the path or at the door is captured (capture mode) or sent
// out (out mode). A movement under way is let finish first. An empty stacker, a full error-card
// bin or a fault end the run.
class PathClearing {
public:
    // How often the status is looked at, in milliseconds.
    static constexpr int kInterval = 100;

    struct Hooks {
        std::function<void(const QString& line)> tell;
        // The dispenser took the command that clears a card left in the path; `codes` are the
        // status codes that showed the card, `lookedAt` the time of the look. Called before the
        // clearing is told.
        std::function<void(const QString& codes, Clock::Micros lookedAt)> clearing;
    };

    // How the clearing ended: the test may start, or the run ends with a status and a reason.
    struct Verdict {
        bool startTest = false;
        int exitStatus = EnduranceExitStatus::kPassed;
        QString reason;
    };

    PathClearing(const ConsoleReadModel& published, FakamainForm& form,
                 const EnduranceOptions& options, Hooks hooks);

    // Starts again from the first look: the steps taken so far are forgotten.
    void begin();
    // One look at `now`, with the port open. Nothing while the clearing goes on.
    std::optional<Verdict> step(Clock::Micros now);

private:
    // A status reply of the advanced status came since the last one read.
    bool freshStatus() const;
    static Verdict stop(const QString& reason);

    const ConsoleReadModel& published_;
    FakamainForm& form_;
    const EnduranceOptions& options_;
    Hooks hooks_;
    // The steps taken, and until when the one under way may last.
    int actions_ = 0;
    int refusals_ = 0;
    int reads_ = 0;
    int ticksWithoutStatus_ = 0;
    qint64 statusRepliesSeen_ = 0;
    Clock::Micros until_{0};
    bool waitsForClose_ = false;
};

}  // namespace k7
