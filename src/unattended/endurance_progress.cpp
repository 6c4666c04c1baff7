#include "unattended/endurance_progress.h"

#include "status/statistics.h"

#include <algorithm>
#include <utility>

namespace k7 {

namespace {

QString rateOf(qint64 errors, qint64 commands) {
    const std::optional<qint64> hundredths =
        statistics::errorRateHundredths(static_cast<double>(errors), static_cast<double>(commands));
    return statistics::rateText(hundredths.value_or(0));
}

}  // namespace

EnduranceProgress::EnduranceProgress(const EnduranceOptions& options, EnduranceOutput output)
    : options_(options), output_(std::move(output)) {}

EnduranceProgress::Counted EnduranceProgress::count(const CycleRecord& last, int runTest,
                                                    Clock::Micros now) {
    Counted counted;
    counted.ofTheRun = last.test == runTest && last.cycle > 0;
    counted.error = !last.success && last.outcomeSeen;
    if (!counted.ofTheRun) {
        return counted;
    }
    const bool error = counted.error;
    if (last.operation == CardOperation::Dispense) {
        ++dispenses_;
        dispenseErrors_ += error ? 1 : 0;
        if (!cycleBegan_.contains(last.cycle) || last.acceptedAt > cycleBegan_[last.cycle]) {
            cycleBegan_[last.cycle] = last.acceptedAt;
        }
    } else {
        ++captures_;
        captureErrors_ += error ? 1 : 0;
    }
    if (last.success && last.operation == options_.closesCycle()) {
        ++cyclesDone_;
        counted.cycleEnded = true;
        if (firstCycleCompleted_ == 0) {
            firstCycleCompleted_ = last.cycle;
        }
        // The cycle period, start to start, pauses included; after the first cycle, its own
        // length and the pause before the next.
        const int left = std::max(0, options_.quantity - cyclesDone());
        const Clock::Micros began = cycleBegan_.value(last.cycle, last.acceptedAt);
        Clock::Micros period{0};
        if (cyclesDone_ >= 2 && cycleBegan_.contains(firstCycleCompleted_)) {
            period = (began - cycleBegan_.value(firstCycleCompleted_)) / (cyclesDone_ - 1);
        }
        if (period <= Clock::Micros(0)) {
            period = (now - began) + std::chrono::seconds(3);
        }
        // The next cycle begins a pause after this one ended; the last ends about as long after
        // its beginning as this one did.
        estimate_ = period * left;
        estimatedAt_ = now;
    }
    return counted;
}

TestProgress EnduranceProgress::progress(TestProgress progress, Clock::Micros now, bool started,
                                         bool counting) const {
    const qint64 dispenses = earlier_.dispenses + dispenses_;
    const qint64 dispenseErrors = earlier_.dispenseErrors + dispenseErrors_;
    const qint64 captures = earlier_.captures + captures_;
    const qint64 captureErrors = earlier_.captureErrors + captureErrors_;
    progress.done = cyclesDone();
    progress.quantity = options_.quantity;
    progress.dispenseErrors = QString::number(dispenseErrors);
    progress.dispenseRate = rateOf(dispenseErrors, dispenses);
    progress.captureErrors = QString::number(captureErrors);
    progress.captureRate = rateOf(captureErrors, captures);
    progress.elapsed = started ? now - runStartedAt_ : Clock::Micros(0);
    // Counted down between cycles from the estimate made when the latest one ended; none once
    // the run is stopping.
    progress.remaining.reset();
    if (estimate_ && counting) {
        progress.remaining = std::max(Clock::Micros(0), *estimate_ - (now - estimatedAt_));
    }
    return progress;
}

void EnduranceProgress::tell(const QString& line) {
    // A progress line redrawn in place is cleared first, and drawn again at its next redraw.
    const QString clear =
        output_.interactive && lineShown_ ? QStringLiteral("\r\x1b[K") : QString();
    lineShown_ = false;
    output_.write(clear + QStringLiteral("k7console: ") + line + QLatin1Char('\n'));
}

void EnduranceProgress::show(const TestProgress& progress, bool cycleEnded) {
    const QString text = progress.text();
    if (output_.interactive) {
        output_.write(QStringLiteral("\r") + text + QStringLiteral("\x1b[K"));
        lineShown_ = true;
    } else if (cycleEnded) {
        output_.write(text + QLatin1Char('\n'));
    }
}

}  // namespace k7
