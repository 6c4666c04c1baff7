#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace k7 {

class Console;

// The status bar's progress of an automatic test: cycles done of the quantity (or a running
// count without one), the time elapsed and the estimate of the time left. Shown only while a
// test runs; refreshed every second and whenever a record is added or the test starts, stops
// or changes its quantity.
class TestProgressView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshInterval = 1000;  // ms

    explicit TestProgressView(Console& console, QWidget* parent = nullptr);

    // Shows the progress as it is now.
    void refresh();

private:
    void refreshSoon();

    Console& console_;
    QProgressBar* bar_ = nullptr;
    QLabel* times_ = nullptr;
    QTimer ticker_;
    QTimer soon_;
};

}  // namespace k7
