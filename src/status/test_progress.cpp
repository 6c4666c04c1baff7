#include "status/test_progress.h"

#include "context/main_window_state.h"
#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "status/cycle_records.h"
#include "status/outcome_tracking.h"
#include "status/statistics.h"

#include <QHash>

#include <cmath>
#include <limits>

namespace k7 {

namespace {

QString secondsText(Clock::Micros duration) {
    return QString::number(static_cast<double>(duration.count()) / 1e6, 'f', 3) +
           QStringLiteral(" s");
}

// The cycles of the latest test: when the first and the latest began (the dispenser's acceptance
// of their dispense), and how long the latest complete one took, from that acceptance to the end
// of the movement that completes it (its capture, or in out mode its dispense).
struct CyclesSeen {
    int firstCycle = 0;
    Clock::Micros first{0};
    int latestCycle = 0;
    Clock::Micros latest{0};
    std::optional<Clock::Micros> length;
};

CyclesSeen cyclesSeen(const CycleRecords& records, CardOperation closing) {
    CyclesSeen seen;
    const int test = records.latestTest();
    QHash<int, Clock::Micros> began;
    int completed = 0;
    Clock::Micros completedAt{0};
    const auto note = [&](const CycleRecord& record) {
        if (record.cycle <= 0 || !record.marker.isEmpty()) {
            return;
        }
        if (record.operation == CardOperation::Dispense) {
            began.insert(record.cycle, record.acceptedAt);
            if (seen.firstCycle == 0 || record.cycle <= seen.firstCycle) {
                seen.firstCycle = record.cycle;
                seen.first = record.acceptedAt;
            }
            if (record.cycle > seen.latestCycle) {
                seen.latestCycle = record.cycle;
                seen.latest = record.acceptedAt;
            }
        }
        if (record.operation == closing && record.success && record.cycle > completed &&
            record.number > 0) {
            completed = record.cycle;
            completedAt = record.acceptedAt + record.duration;
        }
    };
    // The test's records are the latest ones kept.
    for (qsizetype i = records.size() - 1; i >= 0 && test > 0; --i) {
        const CycleRecord& record = records.at(i);
        if (record.test != test) {
            break;
        }
        note(record);
    }
    if (const std::optional<CycleRecord>& open = records.openRecord(CardOperation::Dispense);
        open && open->test == test) {
        note(*open);
    }
    if (completed > 0 && began.contains(completed)) {
        seen.length = completedAt - began.value(completed);
    }
    return seen;
}

// The time left from the cycle period as measured, start to start, pauses included: the test's
// last cycle begins (quantity - first) periods after its first, and takes as long as the latest
// complete one. With one cycle begun, the period is that cycle's length and the pause after it.
std::optional<Clock::Micros> remainingTime(const CycleRecords& records, CardOperation closing,
                                           int quantity, Clock::Micros now) {
    const CyclesSeen seen = cyclesSeen(records, closing);
    if (!seen.length) {
        return std::nullopt;
    }
    const Clock::Micros period =
        seen.latestCycle > seen.firstCycle
            ? (seen.latest - seen.first) / (seen.latestCycle - seen.firstCycle)
            : *seen.length + std::chrono::milliseconds(OutcomeTracking::kStepInterval);
    const Clock::Micros end = seen.first + period * (quantity - seen.firstCycle) + *seen.length;
    return std::max(Clock::Micros(0), end - now);
}

}  // namespace

TestProgress TestProgress::read(const MainWindowState& state, const FakamainForm& form,
                                const CycleRecords& records, Clock::Micros now) {
    TestProgress progress;
    progress.running = state.AutoModeCapture || state.AutoModeOut;
    progress.done = state.AutoCount;
    if (form.isChecked(FakamainControls::CheckK71)) {
        const double quantity =
            std::floor(statistics::leadingNumber(form.text(FakamainControls::TextK71)));
        if (quantity >= 1.0 && quantity <= std::numeric_limits<qint16>::max()) {
            progress.quantity = static_cast<int>(quantity);
        }
    }
    progress.dispenseErrors = form.text(FakamainControls::LabelK77);
    progress.captureErrors = form.text(FakamainControls::LabelK710);
    progress.dispenseRate = form.text(FakamainControls::LabelK78);
    progress.captureRate = form.text(FakamainControls::LabelK79);
    if (const std::optional<CycleRecord> last = records.latest(CardOperation::Dispense)) {
        progress.lastDispense = last->duration;
    }
    if (const std::optional<CycleRecord> last = records.latest(CardOperation::Capture)) {
        progress.lastCapture = last->duration;
    }
    progress.elapsed = std::max(Clock::Micros(0), now - records.testStartedAt());
    if (progress.quantity && progress.done > 0) {
        progress.remaining = remainingTime(
            records, state.AutoModeOut ? CardOperation::Dispense : CardOperation::Capture,
            *progress.quantity, now);
    }
    return progress;
}

QString TestProgress::durationText(Clock::Micros duration) {
    const qint64 seconds = std::max<qint64>(0, duration.count() / 1000000);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString TestProgress::text() const {
    const QString unit =
        (quantity ? *quantity : done) == 1 ? QStringLiteral("cycle") : QStringLiteral("cycles");
    QString cycles = quantity ? QStringLiteral("%1/%2 %3").arg(done).arg(*quantity).arg(unit)
                              : QStringLiteral("%1 %2").arg(done).arg(unit);
    QStringList parts{cycles};
    parts.append(QStringLiteral("errors: dispense %1 (%2 %), capture %3 (%4 %)")
                     .arg(dispenseErrors, dispenseRate, captureErrors, captureRate));
    QStringList last;
    if (lastDispense) {
        last.append(QStringLiteral("dispense ") + secondsText(*lastDispense));
    }
    if (lastCapture) {
        last.append(QStringLiteral("capture ") + secondsText(*lastCapture));
    }
    if (!last.isEmpty()) {
        parts.append(QStringLiteral("last: ") + last.join(QStringLiteral(", ")));
    }
    parts.append(QStringLiteral("elapsed ") + durationText(elapsed));
    if (remaining) {
        parts.append(QStringLiteral("left ~") + durationText(*remaining));
    }
    return parts.join(QStringLiteral(" | "));
}

}  // namespace k7
