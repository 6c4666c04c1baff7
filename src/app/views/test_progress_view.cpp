/*
 * Turns the read model's test progress into a bar and a line of text. Model changes go through the
 * zero-delay timer soon_, while ticker_ repeats the refresh during a test so the times move on
 * without a change. Both end in refresh(), which rereads the whole progress and uses running_ to
 * notice the one refresh at which a test has ended.
 */
#include "app/views/test_progress_view.h"

#include "app/views/status_note.h"
#include "console/console_read_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace k7 {

TestProgressView::TestProgressView(const ConsoleReadModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("TestProgress"));
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("TestProgressBar"));
    bar_->setAccessibleName(QStringLiteral("Cycles done"));
    bar_->setMaximumWidth(160);
    bar_->setTextVisible(true);
    times_ = new StatusNote(this);
    times_->setObjectName(QStringLiteral("TestProgressTimes"));
    times_->setAccessibleName(QStringLiteral("Test times"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar_);
    layout->addWidget(times_);
    setVisible(false);

    ticker_.setInterval(kRefreshInterval);
    connect(&ticker_, &QTimer::timeout, this, &TestProgressView::refresh);
    // The count of cycles follows the record that closed a cycle within the same handler, so
    // the refresh waits until the handler has returned.
    soon_.setSingleShot(true);
    soon_.setInterval(0);
    connect(&soon_, &QTimer::timeout, this, &TestProgressView::refresh);
    connect(&model, &ConsoleReadModel::changed, this, &TestProgressView::refreshSoon);
    // Picks up a test that is already running when the view is created, without waiting for a
    // change.
    refresh();
}

void TestProgressView::showTimes(const QString& text) {
    times_->setText(text);
    // A screen reader hears the label's name and, as its description, what it says.
    times_->setAccessibleDescription(text);
}

void TestProgressView::refreshSoon() {
    // Several changes within one handler share a single refresh.
    if (!soon_.isActive()) {
        soon_.start();
    }
}

void TestProgressView::refresh() {
    const TestProgress progress = model_.testProgress();
    if (!progress.running) {
        ticker_.stop();
        // The test that just ended is told until the next one starts.
        if (running_) {
            // Cleared at once, so later refreshes while idle keep the closing text instead of
            // composing it again.
            running_ = false;
            const QString cycles =
                progress.quantity
                    ? QStringLiteral("%1/%2").arg(progress.done).arg(*progress.quantity)
                    : QString::number(progress.done);
            // The noun follows the quantity if there is one: 0 of 1 reads "0/1 cycle", 1 of 10
            // reads "1/10 cycles". Without a quantity it follows the count done.
            showTimes(QStringLiteral("Automatic test ended: %1 %2, errors: dispense %3 (%4 %), "
                                     "capture %5 (%6 %)")
                          .arg(cycles,
                               (progress.quantity ? *progress.quantity : progress.done) == 1
                                   ? QStringLiteral("cycle")
                                   : QStringLiteral("cycles"),
                               progress.dispenseErrors, progress.dispenseRate,
                               progress.captureErrors, progress.captureRate));
        }
        bar_->setVisible(false);
        // Before the first test the text is empty and the view stays hidden; after one, the
        // closing text keeps it visible without the bar.
        setVisible(!times_->text().isEmpty());
        return;
    }
    running_ = true;
    bar_->setVisible(true);
    if (progress.quantity) {
        bar_->setRange(0, *progress.quantity);
        // QProgressBar ignores a value outside its range, so the count is held within it: 12 done
        // of 10 shows as 10.
        bar_->setValue(std::clamp(progress.done, 0, *progress.quantity));
        bar_->setFormat(QStringLiteral("%v/%m cycles"));
    } else {
        // No quantity to count against: a busy bar and the count beside it.
        bar_->setRange(0, 0);
        bar_->setValue(0);
        bar_->setFormat(QString());
    }
    QStringList parts;
    // With a quantity the bar already shows the count, so the text begins with the elapsed time.
    if (!progress.quantity) {
        parts.append(progress.done == 1 ? QStringLiteral("1 cycle")
                                        : QStringLiteral("%1 cycles").arg(progress.done));
    }
    parts.append(QStringLiteral("elapsed ") + TestProgress::durationText(progress.elapsed));
    if (progress.remaining) {
        parts.append(QStringLiteral("left ~") + TestProgress::durationText(*progress.remaining));
    }
    showTimes(parts.join(QStringLiteral(", ")));
    setVisible(true);
    // Starting an active timer would restart its interval, and frequent model changes could then
    // keep putting off the next tick.
    if (!ticker_.isActive()) {
        ticker_.start();
    }
}

}  // namespace k7
