#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QPushButton;
class QScatterSeries;
class QValueAxis;

namespace k7 {

class CycleRecords;

// The main window's "Cycles" page: the times of the latest automatic test per cycle (or of
// the manual commands, before any test) as a chart, a summary line for dispense and for
// capture, and the "Export CSV" button. Redraws a few times a second at most, and only while
// it is shown.
class CyclesPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRedrawDelay = 300;  // ms
    // Up to this many points a line also marks each of its points.
    static constexpr int kMostPointsMarked = 200;

    CyclesPage(const CycleRecords& records, std::function<void()> exportClicked,
               QWidget* parent = nullptr);

    // Draws the records as they are now.
    void redraw();

    QChart* chart() const { return chart_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void recordsChanged();
    void keepSummaryLinesWhole();
    int horizontalBuckets() const;

    const CycleRecords& records_;
    QLabel* dispenseSummary_ = nullptr;
    QLabel* captureSummary_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QChart* chart_ = nullptr;
    QChartView* view_ = nullptr;
    QLineSeries* dispenseTimes_ = nullptr;
    QLineSeries* captureTimes_ = nullptr;
    QScatterSeries* errors_ = nullptr;
    QValueAxis* xAxis_ = nullptr;
    QValueAxis* yAxis_ = nullptr;
    QTimer redrawTimer_;
    bool stale_ = true;
};

}  // namespace k7
