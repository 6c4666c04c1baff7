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

    // When the chart, the summaries and the button are made: at once, or the first time the
    // page is shown (a tab page nobody has looked at costs the window's start nothing).
    enum class Build { Now, OnFirstShow };

    CyclesPage(const CycleRecords& records, std::function<void()> exportClicked,
               Build when = Build::Now, QWidget* parent = nullptr);

    // Draws the records as they are now.
    void redraw();

    // None until the page is built.
    QChart* chart() const { return chart_; }

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void recordsChanged();
    void keepSummaryLinesWhole();
    int horizontalBuckets() const;

    const CycleRecords& records_;
    std::function<void()> exportClicked_;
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
