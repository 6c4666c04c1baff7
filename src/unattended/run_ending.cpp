/*
 * Decides when an unattended run may end and with what verdict. One of the begin calls or endNow
 * sets the stage, then step is called repeatedly: it hands out a verdict given beforehand, or lets
 * a card reach the door before pressing "Stop", then waits for the movement under way and at last
 * derives the verdict. The port, stall, file and progress state is read through references, so
 * each look judges the run as it is at that moment.
 */
#include "unattended/run_ending.h"

#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "unattended/endurance_progress.h"
#include "unattended/endurance_records.h"
#include "unattended/stall_watch.h"

#include <utility>

namespace k7 {

RunEnding::RunEnding(const ConsoleReadModel& published, FakamainForm& form,
                     const EnduranceOptions& options, const StallWatch& stallWatch,
                     const EnduranceRecords& files, const EnduranceProgress& progress, Hooks hooks)
    : published_(published),
      form_(form),
      options_(options),
      stallWatch_(stallWatch),
      files_(files),
      progress_(progress),
      hooks_(std::move(hooks)) {}

void RunEnding::begin(Clock::Micros until, bool pressStop) {
    until_ = until;
    cardThroughBy_.reset();
    given_.reset();
    if (pressStop) {
        form_.click(FakamainControls::AutostopK7);
    }
}

// "Stop" is not pressed here: step presses it once the dispense is no longer pending, the port is
// closed or `throughBy` has come. `until` limits the wait that follows.
void RunEnding::beginAfterTheCard(Clock::Micros throughBy, Clock::Micros until) {
    until_ = until;
    cardThroughBy_ = throughBy;
    given_.reset();
}

// until_ can stay as it was, since the next step returns this verdict before it looks at a time
// limit.
void RunEnding::endNow(Verdict verdict) {
    cardThroughBy_.reset();
    given_ = std::move(verdict);
    form_.click(FakamainControls::AutostopK7);
}

// A status without a case of its own reads as Ctrl-C, so a further signal needs a case both here
// and in secondSignal.
QString RunEnding::signalReason(int exitStatus) {
    switch (exitStatus) {
        case EnduranceExitStatus::kTerminated:
            return QStringLiteral("terminated by SIGTERM");
        case EnduranceExitStatus::kHungUp:
            return QStringLiteral("hung up by SIGHUP");
        default:
            return QStringLiteral("interrupted by Ctrl-C");
    }
}

QString RunEnding::secondSignal(int exitStatus) {
    switch (exitStatus) {
        case EnduranceExitStatus::kTerminated:
            return QStringLiteral("a second SIGTERM ends at once");
        case EnduranceExitStatus::kHungUp:
            return QStringLiteral("a second SIGHUP ends at once");
        default:
            return QStringLiteral("Ctrl-C again ends at once");
    }
}

std::optional<RunEnding::Verdict> RunEnding::step(Clock::Micros now) {
    if (given_) {
        // Taking the verdict empties given_, so it is delivered once; a later step would go by the
        // run's state instead.
        return std::exchange(given_, std::nullopt);
    }
    if (cardThroughBy_) {
        if (published_.dispensePending() && published_.portOpen() && now < *cardThroughBy_) {
            return std::nullopt;
        }
        // At the door, or as good as: "Stop" captures it, and its capture is awaited next.
        cardThroughBy_.reset();
        // With cardThroughBy_ cleared, the next look skips this branch and "Stop" is not pressed
        // again.
        form_.click(FakamainControls::AutostopK7);
        return std::nullopt;
    }
    // A run told to end awaits only the capture Stop sent for the card at the door; one that
    // stalled awaits nothing more.
    const bool interrupted = hooks_.interruption().has_value();
    const bool underWay =
        !stallWatch_.stalled() &&
        (published_.capturePending() || (published_.dispensePending() && !interrupted));
    using Answer = LineDiagnostics::Activity::Answer;
    const bool answering = published_.lineActivity().lastAnswer == Answer::Acknowledge;
    // All of these must hold for the wait to go on. It is over as soon as `now` equals until_,
    // even with a capture still pending.
    if (files_.fileFailure().isEmpty() && underWay && answering && published_.portOpen() &&
        now < until_) {
        return std::nullopt;
    }
    return verdict();
}

// The order of the checks ranks the causes: when several hold, the first one names the ending. A
// signal that comes during a stall gives the signal's status, and a closed port outranks a full
// count of cycles.
RunEnding::Verdict RunEnding::verdict() const {
    if (!files_.fileFailure().isEmpty()) {
        return {false, EnduranceExitStatus::kSetupFailed, files_.fileFailure()};
    }
    if (const std::optional<int> status = hooks_.interruption()) {
        return {false, *status, signalReason(*status)};
    }
    if (stallWatch_.stalled()) {
        return {false, stallWatch_.exitStatus(), stallWatch_.reason()};
    }
    if (!published_.portOpen()) {
        if (options_.reconnectSeconds > 0) {
            return {true, EnduranceExitStatus::kSetupFailed, {}};
        }
        return {false, EnduranceExitStatus::kSetupFailed,
                QStringLiteral("the connection to the dispenser was lost")};
    }
    // The count alone is not enough: with 5 of 5 cycles done and an error noted, the run falls
    // through to the dispenser error below.
    if (!progress_.errorsHere() && progress_.cyclesDone() >= options_.quantity) {
        return {false, EnduranceExitStatus::kPassed,
                options_.quantity == 1
                    ? QStringLiteral("the 1 cycle done")
                    : QStringLiteral("all %1 cycles done").arg(options_.quantity)};
    }
    return {false, EnduranceExitStatus::kStoppedOnError,
            QStringLiteral("stopped on a dispenser error") + hooks_.errorDetails()};
}

QString RunEnding::resultState(int status, bool connected) const {
    using Status = EnduranceExitStatus;
    if (!files_.fileFailure().isEmpty()) {
        return QStringLiteral("failed");
    }
    if (status == Status::kPassed) {
        return QStringLiteral("passed");
    }
    // The stall is tested before the signals, the reverse of verdict(): a stalled run that ends
    // with a signal's status is told as "stalled".
    if (stallWatch_.stalled()) {
        return QStringLiteral("stalled");
    }
    if (status == Status::kInterrupted || status == Status::kTerminated ||
        status == Status::kHungUp) {
        return QStringLiteral("interrupted");
    }
    if (status == Status::kStoppedOnError || !connected) {
        return QStringLiteral("failed");
    }
    // What is left is a run that had connected and ended with another status, such as kSetupFailed
    // after the port closed.
    return QStringLiteral("lost");
}

}  // namespace k7
