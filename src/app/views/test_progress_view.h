#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace k7 {

class ConsoleReadModel;

// The status bar's progress of an automatic test: cycles done of the quantity (or a running
// count without one), the time elapsed and the estimate of the time left, refreshed every second
// and whenever the console's read model changes. Once the test ends, it says so with the cycles
// done and the errors, until the next test starts.
class TestProgressView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshInterval = 1000;  // ms

    explicit TestProgressView(const ConsoleReadModel& model, QWidget* parent = nullptr);

    // Shows the progress as it is now.
    void refresh();

private:
    void refreshSoon();
    void showTimes(const QString& text);

    const ConsoleReadModel& model_;
    QProgressBar* bar_ = nullptr;
    QLabel* times_ = nullptr;
    QTimer ticker_;
    QTimer soon_;
    bool running_ = false;
};

}  // namespace k7
