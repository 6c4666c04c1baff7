#include "app/views/test_progress_view.h"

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
    times_ = new QLabel(this);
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
    refresh();
}

void TestProgressView::refreshSoon() {
    if (!soon_.isActive()) {
        soon_.start();
    }
}

void TestProgressView::refresh() {
    const TestProgress progress = model_.testProgress();
    if (!progress.running) {
        ticker_.stop();
        setVisible(false);
        return;
    }
    if (progress.quantity) {
        bar_->setRange(0, *progress.quantity);
        bar_->setValue(std::clamp(progress.done, 0, *progress.quantity));
        bar_->setFormat(QStringLiteral("%v/%m cycles"));
    } else {
        // No quantity to count against: a busy bar and the count beside it.
        bar_->setRange(0, 0);
        bar_->setValue(0);
        bar_->setFormat(QString());
    }
    QStringList parts;
    if (!progress.quantity) {
        parts.append(progress.done == 1 ? QStringLiteral("1 cycle")
                                        : QStringLiteral("%1 cycles").arg(progress.done));
    }
    parts.append(QStringLiteral("elapsed ") + TestProgress::durationText(progress.elapsed));
    if (progress.remaining) {
        parts.append(QStringLiteral("left ~") + TestProgress::durationText(*progress.remaining));
    }
    times_->setText(parts.join(QStringLiteral(", ")));
    setVisible(true);
    if (!ticker_.isActive()) {
        ticker_.start();
    }
}

}  // namespace k7
