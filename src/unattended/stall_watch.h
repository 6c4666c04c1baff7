#pragma once

#include "console/console_read_model.h"
#include "link/line_diagnostics.h"
#include "platform/clock.h"
#include "unattended/endurance_options.h"

#include <QString>

namespace k7 {

// Watches an unattended run for progress: a record, a command the dispenser accepted, or a
// (re)start counts. When nothing is counted within the stall limit the run has stalled, and the
// watch says what the line carried meanwhile and how the run ends.
class StallWatch {
public:
    explicit StallWatch(const EnduranceOptions& options) : options_(options) {}

    // Something was counted at `at`; the line's activity then is what a stall is told against.
    void counted(Clock::Micros at, const LineDiagnostics::Activity& activity);
    // The silence starts again at `at`, the activity told against left as it was.
    void restartAt(Clock::Micros at) { lastCountedAt_ = at; }
    // The process did not run for `duration` (stopped, or the computer asleep): that time is
    // not counted.
    void suspended(Clock::Micros duration) { lastCountedAt_ += duration; }
    // A command accepted at `at` counts when it came after the last count.
    void accepted(Clock::Micros at, const LineDiagnostics::Activity& activity);
    // Nothing was counted for the stall limit.
    bool due(Clock::Micros now) const;

    // The run stalled while `stepUnderWay`: the watch keeps how it ends. Whether the dispenser
    // still answers usefully, so that "Stop" may be sent.
    bool stall(const LineDiagnostics::Activity& now, const QString& stepUnderWay);
    bool stalled() const { return stalled_; }
    int exitStatus() const { return exitStatus_; }
    // "stalled: nothing counted for 60 seconds while ...".
    const QString& reason() const { return reason_; }
    // "60 seconds".
    QString limitText() const;

    // What the run was doing, for the stall's reason.
    static QString stepUnderWay(ConsoleReadModel::Step step, bool recovering,
                                EnduranceOptions::Mode mode);

private:
    const EnduranceOptions& options_;
    Clock::Micros lastCountedAt_{0};
    LineDiagnostics::Activity activityAtLastCount_;
    bool stalled_ = false;
    int exitStatus_ = EnduranceExitStatus::kSetupFailed;
    QString reason_;
};

}  // namespace k7
