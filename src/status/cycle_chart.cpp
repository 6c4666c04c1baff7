#include "status/cycle_chart.h"

#include <algorithm>
#include <cmath>

namespace k7 {

namespace {

QList<QPointF> minMaxPerBucket(const QList<PlotPoint>& points, bool errorsOnly, int buckets) {
    QList<QPointF> kept;
    qsizetype count = 0;
    for (const PlotPoint& point : points) {
        count += !errorsOnly || point.error ? 1 : 0;
    }
    if (count <= buckets) {
        kept.reserve(count);
        for (const PlotPoint& point : points) {
            if (!errorsOnly || point.error) {
                kept.append(QPointF(point.x, point.y));
            }
        }
        return kept;
    }

    const double first = points.front().x;
    const double width = std::max(points.back().x - first, 1e-9);
    kept.reserve(2 * static_cast<qsizetype>(buckets));
    qsizetype lowest = -1;
    qsizetype highest = -1;
    int bucket = -1;
    const auto flush = [&] {
        if (lowest < 0) {
            return;
        }
        const qsizetype earlier = std::min(lowest, highest);
        const qsizetype later = std::max(lowest, highest);
        kept.append(QPointF(points[earlier].x, points[earlier].y));
        if (later != earlier) {
            kept.append(QPointF(points[later].x, points[later].y));
        }
        lowest = highest = -1;
    };
    for (qsizetype i = 0; i < points.size(); ++i) {
        const PlotPoint& point = points[i];
        if (errorsOnly && !point.error) {
            continue;
        }
        const int at =
            std::clamp(static_cast<int>((point.x - first) / width * buckets), 0, buckets - 1);
        if (at != bucket) {
            flush();
            bucket = at;
        }
        if (lowest < 0 || point.y < points[lowest].y) {
            lowest = i;
        }
        if (highest < 0 || point.y > points[highest].y) {
            highest = i;
        }
    }
    flush();
    return kept;
}

double seconds(Clock::Micros duration) {
    return static_cast<double>(duration.count()) / 1e6;
}

QString secondsText(Clock::Micros duration) {
    return QString::number(seconds(duration), 'f', 3) + QStringLiteral(" s");
}

QString counted(qsizetype count, const QString& one) {
    return QStringLiteral("%1 %2%3").arg(count).arg(one,
                                                    count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

PlotSeries downsampleForDrawing(const QList<PlotPoint>& points, int buckets) {
    PlotSeries series;
    if (points.isEmpty()) {
        return series;
    }
    buckets = std::max(buckets, 1);
    series.line = minMaxPerBucket(points, false, buckets);
    series.errors = minMaxPerBucket(points, true, buckets);
    return series;
}

QString summaryText(const QString& operation, const OperationSummary& summary,
                    const QString& unit) {
    QString text = operation + QStringLiteral(": ") + counted(summary.count, unit);
    if (summary.count == 0) {
        return text;
    }
    return text + QStringLiteral(", ") + counted(summary.errors, QStringLiteral("error")) +
           QStringLiteral(", median ") + secondsText(summary.median) +
           QStringLiteral(", slowest ") + secondsText(summary.slowest);
}

CycleChartData CycleChartData::read(const CycleRecords& records, int buckets) {
    const int test = records.latestTest();
    CycleChartData data;
    const QString unit = test > 0 ? QStringLiteral("cycle") : QStringLiteral("command");
    if (test > 0) {
        data.title = QStringLiteral("Automatic test %1: seconds per cycle").arg(test);
        data.xTitle = QStringLiteral("Cycle");
    } else {
        data.title = records.size() > 0 ? QStringLiteral("Manual commands: seconds per command")
                                        : QStringLiteral("No dispense or capture yet");
        data.xTitle = QStringLiteral("Record");
    }

    QList<PlotPoint> dispense;
    QList<PlotPoint> capture;
    bool any = false;
    double xMin = 0.0;
    double xMax = 0.0;
    double yMax = 0.0;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const CycleRecord& record = records.at(i);
        if (record.test != test) {
            continue;
        }
        const double x = static_cast<double>(test > 0 ? record.cycle : record.number);
        const PlotPoint point{x, seconds(record.duration), !record.success};
        (record.operation == CardOperation::Dispense ? dispense : capture).append(point);
        xMin = any ? std::min(xMin, x) : x;
        xMax = any ? std::max(xMax, x) : x;
        yMax = std::max(yMax, point.y);
        any = true;
    }
    data.dispense = downsampleForDrawing(dispense, buckets);
    data.capture = downsampleForDrawing(capture, buckets);
    if (any) {
        data.xMin = xMin;
        data.xMax = std::max(xMax, xMin + 1.0);
        data.yMax = yMax > 0.0 ? yMax * 1.1 : 1.0;
    }
    data.dispenseSummary = summaryText(QStringLiteral("Dispense"),
                                       records.summary(CardOperation::Dispense, test), unit);
    data.captureSummary =
        summaryText(QStringLiteral("Capture"), records.summary(CardOperation::Capture, test), unit);
    return data;
}

AxisScale roundAxis(double low, double high, int ticks, bool wholeNumbers) {
    if (!std::isfinite(low) || !std::isfinite(high)) {
        return {};
    }
    if (high < low) {
        std::swap(low, high);
    }
    const double span = high > low ? high - low : std::max(std::abs(high), 1.0);
    const double rough = span / std::max(ticks, 1);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10.0 * power;
    for (const double factor : {1.0, 2.0, 2.5, 5.0}) {
        // A count has no quarter steps: 2.5 only from 25 on.
        if (wholeNumbers && factor == 2.5 && power < 10.0) {
            continue;
        }
        if (factor * power >= rough * (1.0 - 1e-9)) {
            step = factor * power;
            break;
        }
    }
    if (wholeNumbers) {
        step = std::max(step, 1.0);
    }
    AxisScale scale;
    scale.step = step;
    scale.min = std::floor(low / step + 1e-9) * step;
    scale.max = std::ceil(high / step - 1e-9) * step;
    if (scale.max <= scale.min) {
        scale.max = scale.min + step;
    }
    // 2.5 times a power of ten needs one more decimal than the power itself.
    const double exponent = std::floor(std::log10(step) + 1e-9);
    const bool quarter = std::abs(step / std::pow(10.0, exponent) - 2.5) < 1e-9;
    scale.decimals = std::max(0, static_cast<int>(-exponent) + (quarter ? 1 : 0));
    return scale;
}

}  // namespace k7
