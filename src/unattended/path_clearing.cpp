#include "unattended/path_clearing.h"

#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "status/cycle_records.h"

#include <utility>

namespace k7 {

namespace {

// Ticks to wait for the background poll's next status reply before asking for one.
constexpr int kTicksForThePoll = 10;
// How long a clearing command may take to end.
constexpr Clock::Micros kStepLimit = std::chrono::seconds(15);
constexpr int kActionsAtMost = 3;
// A clearing command the dispenser did not take is tried again this often.
constexpr int kRefusalsAtMost = 10;
constexpr int kReadsAtMost = 3;
constexpr int kMovementReadsAtMost = 150;

// The position codes of a status reply with the stacker empty.
bool stackerEmpty(QChar position) {
    return QStringLiteral("89ABCE").contains(position);
}

bool cardInThePath(QChar position) {
    return position != QLatin1Char('0') && position != QLatin1Char('8');
}

}  // namespace

PathClearing::PathClearing(const ConsoleReadModel& published, FakamainForm& form,
                           const EnduranceOptions& options, Hooks hooks)
    : published_(published), form_(form), options_(options), hooks_(std::move(hooks)) {}

void PathClearing::begin() {
    actions_ = 0;
    refusals_ = 0;
    reads_ = 0;
    ticksWithoutStatus_ = 0;
    waitsForClose_ = false;
    statusRepliesSeen_ = published_.lineActivity().statusReplies;
}

bool PathClearing::freshStatus() const {
    const LineDiagnostics::Activity& line = published_.lineActivity();
    return line.statusReplies > statusRepliesSeen_ &&
           line.lastStatus.startsWith(QLatin1String("AP ")) && line.lastStatus.size() == 7;
}

PathClearing::Verdict PathClearing::stop(const QString& reason) {
    return Verdict{false, EnduranceExitStatus::kStoppedOnError, reason};
}

std::optional<PathClearing::Verdict> PathClearing::step(Clock::Micros now) {
    const CycleRecords& records = published_.records();
    if (waitsForClose_) {
        const bool open = records.hasOpen(CardOperation::Capture) ||
                          records.hasOpen(CardOperation::Dispense) || published_.capturePending() ||
                          published_.dispensePending();
        if (open && now < until_) {
            return std::nullopt;
        }
        waitsForClose_ = false;
    }
    // The background poll reads the advanced status several times a second; its next reply
    // tells where the card is. Only when none comes is the dispenser asked as "Ad. Status(AP)"
    // asks it.
    if (!freshStatus()) {
        if (++ticksWithoutStatus_ < kTicksForThePoll) {
            return std::nullopt;
        }
        ticksWithoutStatus_ = 0;
        form_.click(FakamainControls::APK7);
        if (!freshStatus()) {
            if (++reads_ >= kReadsAtMost) {
                // The test itself finds out what the line does, and says so.
                hooks_.tell(
                    QStringLiteral("the dispenser's status could not be read before the first "
                                   "cycle; starting the test"));
                return Verdict{true, EnduranceExitStatus::kPassed, {}};
            }
            return std::nullopt;
        }
    }
    ticksWithoutStatus_ = 0;
    const LineDiagnostics::Activity& after = published_.lineActivity();
    statusRepliesSeen_ = after.statusReplies;
    const QString codes = after.lastStatus.mid(3);
    const QChar alarm = codes.at(0);
    const QChar operation = codes.at(1);
    const QChar stacker = codes.at(2);
    const QChar position = codes.at(3);
    const QString lines = published_.statusLines().join(QStringLiteral(" / "));
    const QString statusText =
        QStringLiteral("status %1%2")
            .arg(codes, lines.isEmpty() ? QString() : QStringLiteral("; Status: ") + lines);
    if (operation == QLatin1Char('8') || operation == QLatin1Char('4')) {
        // A movement under way: its end is awaited.
        if (++reads_ >= kMovementReadsAtMost) {
            return stop(QStringLiteral("the dispenser's movement did not end before the first "
                                       "cycle (%1)")
                            .arg(statusText));
        }
        return std::nullopt;
    }
    if (cardInThePath(position)) {
        if (actions_ >= kActionsAtMost || refusals_ >= kRefusalsAtMost) {
            return stop(QStringLiteral("a card stays in the path before the first cycle (%1)")
                            .arg(statusText));
        }
        const bool capture = options_.mode == EnduranceOptions::Mode::Capture;
        if (capture) {
            form_.click(FakamainControls::ShoukaK7);
        } else {
            form_.setText(FakamainControls::QuelmK7FcAdd, QStringLiteral("Out"));
            form_.click(FakamainControls::FCK7);
        }
        // The card is recorded as cleared only once the dispenser took the command: one that
        // was not sent (its button not enabled yet) or not acknowledged is tried again at the
        // next status, and the table shows the card once.
        const bool accepted =
            capture ? published_.capturePending() || records.hasOpen(CardOperation::Capture)
                    : published_.dispensePending() || records.hasOpen(CardOperation::Dispense);
        if (!accepted) {
            ++refusals_;
            statusRepliesSeen_ = published_.lineActivity().statusReplies;
            return std::nullopt;
        }
        ++actions_;
        hooks_.clearing(codes, now);
        hooks_.tell(QStringLiteral("a card was left in the path (%1): %2 it before the first cycle")
                        .arg(statusText, capture ? QStringLiteral("capturing")
                                                 : QStringLiteral("sending out")));
        waitsForClose_ = true;
        until_ = now + kStepLimit;
        // The status reply that shows the movement ended tells where the card is then.
        statusRepliesSeen_ = published_.lineActivity().statusReplies;
        return std::nullopt;
    }
    if (stackerEmpty(position)) {
        return stop(QStringLiteral("the stacker is empty: refill it, then go on with --resume (%1)")
                        .arg(statusText));
    }
    if (alarm == QLatin1Char('1') && options_.mode == EnduranceOptions::Mode::Capture) {
        return stop(
            QStringLiteral("the error-card bin is full: empty it, then go on with --resume (%1)")
                .arg(statusText));
    }
    if (stacker == QLatin1Char('2') || stacker == QLatin1Char('3') || stacker == QLatin1Char('4') ||
        alarm == QLatin1Char('2')) {
        return stop(QStringLiteral("the dispenser reports a fault before the first cycle (%1)")
                        .arg(statusText));
    }
    return Verdict{true, EnduranceExitStatus::kPassed, {}};
}

}  // namespace k7
