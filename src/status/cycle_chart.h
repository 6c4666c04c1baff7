#pragma once

#include "status/cycle_records.h"

#include <QList>
#include <QPointF>
#include <QString>

namespace k7 {

// One measured time to draw: x is the cycle (or record) number, y the time in seconds.
struct PlotPoint {
    double x = 0.0;
    double y = 0.0;
    bool error = false;
};

// What is drawn of one kind of operation: its times as a line, and its errors again as marks.
struct PlotSeries {
    QList<QPointF> line;
    QList<QPointF> errors;
};

// Thins points, given in rising x, to what a chart of the given number of horizontal buckets
// (pixels) can show: a series of no more points than buckets is kept as it is; a longer one
// keeps, in each bucket of equal x width, its fastest and its slowest point, in x order. The
// line and the error marks are thinned each on their own, so a lone error or a lone spike
// always stays visible.
PlotSeries downsampleForDrawing(const QList<PlotPoint>& points, int buckets);

// The "Cycles" page's chart and summary lines: the latest automatic test per cycle or, before
// any test, the manual commands per record, thinned to the given number of buckets.
struct CycleChartData {
    QString title;
    QString xTitle;
    PlotSeries dispense;
    PlotSeries capture;
    double xMin = 0.0;
    double xMax = 1.0;
    double yMax = 1.0;
    // "Dispense: 35 cycles, 0 errors, median 1.512 s, slowest 1.530 s"
    QString dispenseSummary;
    QString captureSummary;

    static CycleChartData read(const CycleRecords& records, int buckets);
};

// An axis in round steps: ticks at whole multiples of `step`, which is 1, 2, 2.5 or 5 times a
// power of ten, from `min` to `max`, both on a tick.
struct AxisScale {
    double min = 0.0;
    double max = 1.0;
    double step = 1.0;
    int decimals = 0;  // enough to write every tick exactly
};

// The round axis that covers low to high with about `ticks` steps. wholeNumbers: an axis of
// counts (cycles), whose steps are whole numbers of at least 1.
AxisScale roundAxis(double low, double high, int ticks, bool wholeNumbers);

// "Capture: 35 cycles, 1 error, median 1.350 s, slowest 1.402 s"; "Capture: 0 cycles".
QString summaryText(const QString& operation, const OperationSummary& summary, const QString& unit);

}  // namespace k7
