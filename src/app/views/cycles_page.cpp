#include "app/views/cycles_page.h"

#include "forms/cycles_page_controls.h"
#include "status/cycle_chart.h"
#include "status/cycle_records.h"

#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace k7 {

namespace {

// Until the chart has been laid out, its plot area is as wide as about this many pixels.
constexpr int kFallbackBuckets = 600;
constexpr double kFallbackHeight = 300.0;
// Half an error point's dot and a pixel, the room a point at the plot's edge needs.
constexpr double kMarkRoom = 5.0;

}  // namespace

CyclesPage::CyclesPage(const CycleRecords& records, std::function<void()> exportClicked, Build when,
                       QWidget* parent)
    : QWidget(parent), records_(records), exportClicked_(std::move(exportClicked)) {
    setObjectName(QStringLiteral("CyclesPage"));
    redrawTimer_.setSingleShot(true);
    redrawTimer_.setInterval(kRedrawDelay);
    connect(&redrawTimer_, &QTimer::timeout, this, [this] {
        if (isVisible()) {
            redraw();
        }
    });
    // Every record made before the page is built is drawn when it is first shown: it starts
    // stale.
    connect(&records, &CycleRecords::recordAdded, this, &CyclesPage::recordsChanged);
    if (when == Build::Now) {
        build();
    }
}

// Built before the page becomes visible, so that its children show with it.
void CyclesPage::setVisible(bool visible) {
    if (visible && chart_ == nullptr) {
        build();
    }
    QWidget::setVisible(visible);
}

void CyclesPage::build() {
    dispenseSummary_ = new QLabel(this);
    dispenseSummary_->setObjectName(QStringLiteral("DispenseSummary"));
    dispenseSummary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    captureSummary_ = new QLabel(this);
    captureSummary_->setObjectName(QStringLiteral("CaptureSummary"));
    captureSummary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    exportButton_ = new QPushButton(QStringLiteral("Export CSV"), this);
    exportButton_->setObjectName(CyclesPageControls::ExportCsv);
    connect(exportButton_, &QPushButton::clicked, this, [this] { exportClicked_(); });

    chart_ = new QChart();
    chart_->setAnimationOptions(QChart::NoAnimation);
    dispenseTimes_ = new QLineSeries(chart_);
    dispenseTimes_->setObjectName(QStringLiteral("DispenseTimes"));
    dispenseTimes_->setName(QStringLiteral("Dispense"));
    captureTimes_ = new QLineSeries(chart_);
    captureTimes_->setObjectName(QStringLiteral("CaptureTimes"));
    captureTimes_->setName(QStringLiteral("Capture"));
    errors_ = new QScatterSeries(chart_);
    errors_->setObjectName(QStringLiteral("Errors"));
    errors_->setName(QStringLiteral("Error"));
    errors_->setColor(QColor(0xd0, 0x10, 0x10));
    errors_->setBorderColor(QColor(0xd0, 0x10, 0x10));
    errors_->setMarkerSize(8.0);
    xAxis_ = new QValueAxis(chart_);
    xAxis_->setLabelFormat(QStringLiteral("%d"));
    xAxis_->setTickType(QValueAxis::TicksDynamic);
    xAxis_->setTickAnchor(0.0);
    yAxis_ = new QValueAxis(chart_);
    yAxis_->setTitleText(QStringLiteral("Seconds"));
    yAxis_->setTickType(QValueAxis::TicksDynamic);
    chart_->addAxis(xAxis_, Qt::AlignBottom);
    chart_->addAxis(yAxis_, Qt::AlignLeft);
    for (QXYSeries* series :
         {static_cast<QXYSeries*>(dispenseTimes_), static_cast<QXYSeries*>(captureTimes_),
          static_cast<QXYSeries*>(errors_)}) {
        chart_->addSeries(series);
        series->attachAxis(xAxis_);
        series->attachAxis(yAxis_);
    }
    view_ = new QChartView(chart_, this);
    view_->setObjectName(QStringLiteral("CyclesChart"));
    view_->setRenderHint(QPainter::Antialiasing, false);

    auto* summaries = new QVBoxLayout();
    summaries->addWidget(dispenseSummary_);
    summaries->addWidget(captureSummary_);
    auto* top = new QHBoxLayout();
    top->addLayout(summaries, 1);
    top->addWidget(exportButton_, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(view_, 1);
    keepSummaryLinesWhole();
}

void CyclesPage::recordsChanged() {
    stale_ = true;
    if (isVisible() && !redrawTimer_.isActive()) {
        redrawTimer_.start();
    }
}

void CyclesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (stale_) {
        redraw();
    }
}

void CyclesPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange && chart_ != nullptr) {
        keepSummaryLinesWhole();
    }
}

// Selectable text is laid out to the font's height rounded to the nearest pixel, which can be
// a pixel short of a whole line; each summary keeps at least a whole line of its font.
void CyclesPage::keepSummaryLinesWhole() {
    for (QLabel* summary : {dispenseSummary_, captureSummary_}) {
        summary->setMinimumHeight(qCeil(QFontMetricsF(summary->font(), summary).height()));
    }
}

int CyclesPage::horizontalBuckets() const {
    const int width = static_cast<int>(chart_->plotArea().width());
    return width > 0 ? width : kFallbackBuckets;
}

void CyclesPage::redraw() {
    if (chart_ == nullptr) {
        build();
    }
    stale_ = false;
    const CycleChartData shown = CycleChartData::read(records_, horizontalBuckets());
    chart_->setTitle(shown.title);
    xAxis_->setTitleText(shown.xTitle);
    // Round ticks on both axes: whole cycles, and seconds in steps of 1, 2, 2.5 or 5 times a
    // power of ten.
    const AxisScale cycles = roundAxis(shown.xMin, shown.xMax, 8, true);
    // Room for a marked point's dot at either end and at the top, so that the first and the
    // last cycle's points show whole inside the plot.
    const QRectF plot = chart_->plotArea();
    const auto margin = [](double span, double pixels, double fallback) {
        const double room = pixels > 4.0 * kMarkRoom ? pixels : fallback;
        return span * kMarkRoom / (room - 2.0 * kMarkRoom);
    };
    const double xMargin = margin(shown.xMax - shown.xMin, plot.width(), kFallbackBuckets);
    xAxis_->setRange(shown.xMin - xMargin, shown.xMax + xMargin);
    xAxis_->setTickInterval(cycles.step);
    const AxisScale seconds =
        roundAxis(0.0, shown.yMax + margin(shown.yMax, plot.height(), kFallbackHeight), 5, false);
    yAxis_->setRange(seconds.min, seconds.max);
    yAxis_->setTickAnchor(0.0);
    yAxis_->setTickInterval(seconds.step);
    yAxis_->setLabelFormat(QStringLiteral("%.") + QString::number(seconds.decimals) +
                           QStringLiteral("f"));
    dispenseTimes_->replace(shown.dispense.line);
    captureTimes_->replace(shown.capture.line);
    // A few cycles show as dots on their lines, so that a single one is seen at all; many
    // would only crowd the lines.
    for (QLineSeries* series : {dispenseTimes_, captureTimes_}) {
        series->setPointsVisible(series->count() <= kMostPointsMarked);
    }
    errors_->replace(shown.dispense.errors + shown.capture.errors);
    dispenseSummary_->setText(shown.dispenseSummary);
    captureSummary_->setText(shown.captureSummary);
}

}  // namespace k7
