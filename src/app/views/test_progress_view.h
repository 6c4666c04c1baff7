#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace k7 {

class ConsoleReadModel;

// The status bar's progress of an automatic test: cycles done of the quantity (or a running
// count without one), the time elapsed and the estimate of the time left. Shown only while a
// test runs; refreshed every second and whenever the console's read model changes.
class TestProgressView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshInterval = 1000;  // ms

    explicit TestProgressView(const ConsoleReadModel& model, QWidget* parent = nullptr);

    // Shows the progress as it is now.
    void refresh();

private:
    void refreshSoon();

    const ConsoleReadModel& model_;
    QProgressBar* bar_ = nullptr;
    QLabel* times_ = nullptr;
    QTimer ticker_;
    QTimer soon_;
};

}  // namespace k7
