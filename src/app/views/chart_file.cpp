#include "app/views/chart_file.h"

#include "app/views/chart_svg.h"
#include "app/views/cycles_page.h"
#include "forms/cycles_page_controls.h"
#include "platform/whole_file.h"
#include "status/cycle_records.h"

#include <QApplication>
#include <QBuffer>
#include <QChart>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPushButton>

namespace k7 {

namespace {

// The page laid out at the chart's size with the records drawn, its button left out: a
// picture has nothing to click.
void prepare(CyclesPage& page) {
    if (auto* button = page.findChild<QPushButton*>(CyclesPageControls::ExportCsv)) {
        button->hide();
    }
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.resize(kCycleChartSize);
    page.show();
    // The chart lays itself out through posted events; its plot area decides how many points
    // the lines keep, so the records are drawn once it has its size.
    QCoreApplication::sendPostedEvents();
    page.redraw();
    QCoreApplication::sendPostedEvents();
}

QByteArray pngOf(CyclesPage& page) {
    QImage image(kCycleChartSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(page.palette().color(QPalette::Window));
    QPainter painter(&image);
    page.render(&painter);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

std::optional<QString> writeCycleChart(const CycleRecords& records, const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("svg") && suffix != QLatin1String("png")) {
        return QStringLiteral("Cannot draw the chart into %1: name it .svg or .png").arg(path);
    }
    if (suffix == QLatin1String("svg")) {
        if (const std::optional<QString> reason = svgUnavailable()) {
            return QStringLiteral("Cannot draw the chart into %1: %2").arg(path, *reason);
        }
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return QStringLiteral("Cannot draw the chart into %1 without a QApplication").arg(path);
    }
    CyclesPage page(records, [] {});
    prepare(page);
    const QByteArray content = suffix == QLatin1String("svg")
                                   ? svgPictureOf(page, kCycleChartSize, page.chart()->title())
                                   : pngOf(page);
    if (content.isEmpty()) {
        return QStringLiteral("Cannot draw the chart into %1").arg(path);
    }
    if (const std::optional<FileWriteFailure> failure = writeWholeFile(path, content)) {
        return QStringLiteral("Cannot write %1: %2").arg(path, failure->reason);
    }
    return std::nullopt;
}

}  // namespace k7
