#include "status/test_progress.h"

#include "context/main_window_state.h"
#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "status/cycle_records.h"
#include "status/statistics.h"

#include <cmath>
#include <limits>

namespace k7 {

namespace {

QString secondsText(Clock::Micros duration) {
    return QString::number(static_cast<double>(duration.count()) / 1e6, 'f', 3) +
           QStringLiteral(" s");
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
        const qint64 left = std::max(0, *progress.quantity - progress.done);
        progress.remaining = Clock::Micros(progress.elapsed.count() / progress.done * left);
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
