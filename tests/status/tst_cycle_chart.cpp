#include "status/cycle_chart.h"

#include <QTest>

#include <cmath>

using namespace k7;

Q_DECLARE_METATYPE(QList<PlotPoint>)

namespace {

// Times along cycles 1..count: 1.5 s with a small ripple.
QList<PlotPoint> steady(int count) {
    QList<PlotPoint> points;
    points.reserve(count);
    for (int i = 1; i <= count; ++i) {
        points.append({double(i), 1.5 + 0.01 * std::sin(i), false});
    }
    return points;
}

QList<QPointF> asDrawn(const QList<PlotPoint>& points) {
    QList<QPointF> drawn;
    for (const PlotPoint& point : points) {
        drawn.append(QPointF(point.x, point.y));
    }
    return drawn;
}

}  // namespace

class CycleChartTest : public QObject {
    Q_OBJECT
private slots:
    void downsampling_data();
    void downsampling();
    void roundAxes_data();
    void roundAxes();
};

void CycleChartTest::downsampling_data() {
    QTest::addColumn<QList<PlotPoint>>("points");
    QTest::addColumn<int>("buckets");
    // Empty: the line and the error marks may be anything within two points a bucket.
    QTest::addColumn<QList<QPointF>>("line");
    QTest::addColumn<QList<QPointF>>("errors");
    // On the line, and among the error marks when they are errors.
    QTest::addColumn<QList<QPointF>>("mustKeep");

    QList<PlotPoint> few = steady(5);
    few[2].error = true;
    QTest::newRow("fewer points than buckets")
        << few << 10 << asDrawn(few) << QList<QPointF>{{3.0, few[2].y}} << QList<QPointF>();

    QList<PlotPoint> spiky = steady(10000);
    spiky[4321].y = 9.0;                // a jammed dispense that still succeeded
    spiky[7000] = {7001.0, 0.2, true};  // an error reported at once
    QTest::newRow("a spike and an error")
        << spiky << 100 << QList<QPointF>() << QList<QPointF>{{7001.0, 0.2}}
        << QList<QPointF>{{4322.0, 9.0}, {7001.0, 0.2}};

    QList<PlotPoint> many = steady(100000);
    for (int i = 0; i < 100000; i += 7) {
        many[i].error = true;
    }
    many[50000] = {50001.0, 30.0, true};
    QTest::newRow("100,000 points, every seventh an error")
        << many << 800 << QList<QPointF>() << QList<QPointF>() << QList<QPointF>{{50001.0, 30.0}};
}

void CycleChartTest::downsampling() {
    QFETCH(QList<PlotPoint>, points);
    QFETCH(int, buckets);
    QFETCH(QList<QPointF>, line);
    QFETCH(QList<QPointF>, errors);
    QFETCH(QList<QPointF>, mustKeep);

    const PlotSeries drawn = downsampleForDrawing(points, buckets);

    if (!line.isEmpty()) {
        QCOMPARE(drawn.line, line);
    }
    if (!errors.isEmpty()) {
        QCOMPARE(drawn.errors, errors);
    }
    for (const QPointF& kept : mustKeep) {
        QVERIFY2(drawn.line.contains(kept), qPrintable(QString::number(kept.x())));
        const bool error = points[qsizetype(kept.x()) - 1].error;
        QCOMPARE(drawn.errors.contains(kept), error);
    }
    // At most two points of each kind in a bucket, still in the order of the cycles.
    const double first = points.front().x;
    const double width = points.back().x - first;
    for (const QList<QPointF>& series : {drawn.line, drawn.errors}) {
        QVERIFY(series.size() <= 2 * buckets);
        QList<int> perBucket(buckets, 0);
        for (qsizetype i = 0; i < series.size(); ++i) {
            QVERIFY(i == 0 || series[i - 1].x() < series[i].x());
            const int at = std::min(buckets - 1, int((series[i].x() - first) / width * buckets));
            QVERIFY(++perBucket[at] <= 2 || points.size() <= buckets);
        }
    }
}

void CycleChartTest::roundAxes_data() {
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<bool>("countsOnly");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("decimals");
    // Seconds of a quick dispense: the axis once ticked at 0.42, 0.83, 1.66.
    QTest::newRow("0 to 1.65 s") << 0.0 << 1.65 << 5 << false << 0.0 << 2.0 << 0.5 << 1;
    QTest::newRow("0 to 1.1 s") << 0.0 << 1.1 << 5 << false << 0.0 << 1.25 << 0.25 << 2;
    QTest::newRow("0 to 9 s") << 0.0 << 9.0 << 5 << false << 0.0 << 10.0 << 2.0 << 0;
    QTest::newRow("0 to 63 s") << 0.0 << 63.0 << 5 << false << 0.0 << 80.0 << 20.0 << 0;
    QTest::newRow("0 to 11 s") << 0.0 << 11.0 << 5 << false << 0.0 << 12.5 << 2.5 << 1;
    QTest::newRow("0 to 0.012 s") << 0.0 << 0.012 << 5 << false << 0.0 << 0.0125 << 0.0025 << 4;
    QTest::newRow("cycles 1 to 3") << 1.0 << 3.0 << 8 << true << 1.0 << 3.0 << 1.0 << 0;
    QTest::newRow("cycles 1 to 35") << 1.0 << 35.0 << 8 << true << 0.0 << 35.0 << 5.0 << 0;
    QTest::newRow("cycles 1 to 999") << 1.0 << 999.0 << 8 << true << 0.0 << 1000.0 << 200.0 << 0;
    QTest::newRow("cycles 1 to 180") << 1.0 << 180.0 << 8 << true << 0.0 << 200.0 << 25.0 << 0;
    QTest::newRow("one cycle") << 1.0 << 1.0 << 8 << true << 1.0 << 2.0 << 1.0 << 0;
}

void CycleChartTest::roundAxes() {
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(int, ticks);
    QFETCH(bool, countsOnly);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, step);
    QFETCH(int, decimals);
    const AxisScale scale = roundAxis(low, high, ticks, countsOnly);
    QCOMPARE(scale.min, min);
    QCOMPARE(scale.max, max);
    QCOMPARE(scale.step, step);
    QCOMPARE(scale.decimals, decimals);
    // Every tick written with those decimals is the tick itself.
    for (double tick = scale.min; tick <= scale.max + step / 2; tick += step) {
        QCOMPARE(QString::number(tick, 'f', decimals).toDouble(), tick);
    }
}

QTEST_GUILESS_MAIN(CycleChartTest)
#include "tst_cycle_chart.moc"
