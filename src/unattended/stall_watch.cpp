/*
 * Keeps the time of the last counted progress together with a snapshot of the line's counters, and
 * turns too long a silence into a reason and an exit status. The counting calls move that starting
 * point, due measures the time since it, and stall compares the current counters with the
 * snapshot. The outcome then stays in the object for others to read; once set, stalled_ is not
 * cleared again.
 */
#include "unattended/stall_watch.h"

#include "unattended/endurance_text.h"

#include <QStringList>

namespace k7 {

using enduranceText::plural;

void StallWatch::counted(Clock::Micros at, const LineDiagnostics::Activity& activity) {
    lastCountedAt_ = at;
    activityAtLastCount_ = activity;
}

// Without the test, an older command would move the start of the silence back, and the same one
// offered twice would renew the snapshot and lose what the line did since.
void StallWatch::accepted(Clock::Micros at, const LineDiagnostics::Activity& activity) {
    if (at > lastCountedAt_) {
        counted(at, activity);
    }
}

bool StallWatch::due(Clock::Micros now) const {
    const Clock::Micros limit = std::chrono::seconds(options_.stallTimeoutSeconds);
    // Reaching the limit is enough: with 60 seconds and a last count at 100 s, this is true from
    // 160 s on.
    return now - lastCountedAt_ >= limit;
}

QString StallWatch::limitText() const {
    return plural(options_.stallTimeoutSeconds, QStringLiteral("second"),
                  QStringLiteral("seconds"));
}

QString StallWatch::stepUnderWay(ConsoleReadModel::Step step, bool recovering,
                                 EnduranceOptions::Mode mode) {
    const QString dispenseCommand =
        mode == EnduranceOptions::Mode::Capture ? QStringLiteral("DC") : QStringLiteral("FC0");
    // Tested before the step, which therefore has no say while the path is being cleared.
    if (recovering) {
        return QStringLiteral("clearing the card path before the first cycle");
    }
    switch (step) {
        case ConsoleReadModel::Step::Dispensing:
            return QStringLiteral("waiting for the dispense (%1) to end").arg(dispenseCommand);
        case ConsoleReadModel::Step::Capturing:
            return QStringLiteral("waiting for the capture (CP) to end");
        case ConsoleReadModel::Step::CaptureStepDue:
            return QStringLiteral(
                "running the capture step (RF, then CP for the card at the door)");
        case ConsoleReadModel::Step::DispenseStepDue:
            return QStringLiteral("sending the next dispense (%1)").arg(dispenseCommand);
        case ConsoleReadModel::Step::Idle:
            break;
    }
    return QStringLiteral("between two steps");
}

bool StallWatch::stall(const LineDiagnostics::Activity& now, const QString& stepUnderWay) {
    stalled_ = true;
    const LineDiagnostics::Activity& then = activityAtLastCount_;
    // The counters are taken as running totals, so only their growth since the last count is told:
    // 7 silences now against 5 then gives 2.
    const qint64 silences = now.silences - then.silences;
    const qint64 naks = now.naks - then.naks;
    // Two kinds of unusable answer make one number: otherAnswers going from 3 to 5 and
    // repliesNotUnderstood from 4 to 5 give 3.
    const qint64 garbled =
        now.otherAnswers - then.otherAnswers + now.repliesNotUnderstood - then.repliesNotUnderstood;
    const qint64 statuses = now.statusReplies - then.statusReplies;
    const qint64 moving = now.movingStatuses - then.movingStatuses;

    QStringList meanwhile;
    if (silences > 0) {
        meanwhile.append(plural(silences, QStringLiteral("command met silence"),
                                QStringLiteral("commands met silence")));
    }
    if (naks > 0) {
        meanwhile.append(plural(naks, QStringLiteral("NAK"), QStringLiteral("NAKs")));
    }
    if (garbled > 0) {
        meanwhile.append(plural(garbled, QStringLiteral("answer not understood"),
                                QStringLiteral("answers not understood")));
    }
    if (statuses > 0) {
        meanwhile.append(
            plural(statuses, QStringLiteral("status reply"), QStringLiteral("status replies")) +
            QStringLiteral(", %1 with a movement under way").arg(moving));
    }
    if (meanwhile.isEmpty()) {
        meanwhile.append(QStringLiteral("nothing was sent"));
    }
    // A dispenser that still answers and reports a movement that never ends is a dispenser
    // error; a line that has stopped carrying anything usable is as good as lost.
    using Answer = LineDiagnostics::Activity::Answer;
    // An acknowledge as the last answer does not suffice; a status reply must also have come since
    // the last count.
    const bool answering = now.lastAnswer == Answer::Acknowledge && statuses > 0;
    // With 12 status replies, 12 of them moving, and an acknowledge last, this is kStoppedOnError.
    // With none moving it is kSetupFailed, yet the method still returns true, so the caller must
    // not infer one from the other.
    exitStatus_ = answering && moving > 0 ? EnduranceExitStatus::kStoppedOnError
                                          : EnduranceExitStatus::kSetupFailed;
    const QString lastStatus = now.lastStatus.isEmpty()
                                   ? QStringLiteral("no status reply read")
                                   : QStringLiteral("last status %1").arg(now.lastStatus);
    // All four texts go in through one arg call, so a percent sign with a digit inside one of them
    // is not taken for a place marker.
    reason_ = QStringLiteral("stalled: nothing counted for %1 while %2; meanwhile %3; %4")
                  .arg(limitText(), stepUnderWay, meanwhile.join(QStringLiteral(", ")), lastStatus);
    return answering;
}

}  // namespace k7
