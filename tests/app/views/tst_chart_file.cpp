/*
 * Runs made-up dispense and capture cycles on a virtual clock, has writeCycleChart save their
 * chart as SVG or PNG, and checks the file by reading it back as pixels. Where to look and for
 * which colours comes from a CyclesPage built on the same records and sized like the picture, so
 * both must lay out the plot alike. A second test asks for paths that cannot be written and
 * expects an error naming the path, with no file left there.
 */
#include "app/views/chart_file.h"
#include "app/views/cycles_page.h"
#include "forms/cycles_page_controls.h"
#include "status/cycle_chart.h"
#include "status/cycle_records.h"
#include "support/doubles/virtual_clock.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QXYSeries>

using namespace k7;
using namespace std::chrono_literals;

namespace cyclesPage = k7::CyclesPageControls;

namespace {

// An automatic test in the capture mode on virtual time: each cycle a dispense of 1.5 s and a
// capture of 1.2 s, a little longer as the cycles go on; failedCapture: the capture of that
// cycle ends in an error.
void runCycles(VirtualClock& clock, CycleRecords& records, int cycles, int failedCapture) {
    records.testStarting();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        records.accepted(CardOperation::Dispense, QStringLiteral("DC"), true);
        // The clock moves between accepted and closed, so the duration differs by cycle: 1540 ms
        // for the dispense of cycle 1, 1740 ms for that of cycle 6.
        clock.advance(1500ms + cycle * 40ms);
        records.noteReply(QStringLiteral("0001"));
        records.closed(CardOperation::Dispense, true);
        clock.advance(500ms);
        records.accepted(CardOperation::Capture, QStringLiteral("CP"), true);
        clock.advance(1200ms + cycle * 30ms);
        // Cycles count from 1, so a failedCapture of 0 matches none and every capture succeeds.
        records.noteReply(cycle == failedCapture ? QStringLiteral("1300") : QStringLiteral("0000"));
        records.closed(CardOperation::Capture, cycle != failedCapture);
    }
}

// The suffix test is case-sensitive and whatever does not end in ".png" is rendered as SVG, which
// is how "CYCLES.SVG" takes the right branch.
QImage pictureIn(const QString& path) {
    if (path.endsWith(QLatin1String(".png"))) {
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }
    QSvgRenderer renderer(path);
    QImage image(kCycleChartSize, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels and an SVG paints only its own shapes, so without the
    // fill stray values could count as chart colours.
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

// A pixel counts when each channel is within 24 of the colour, ends included, which lets in
// slightly blended pixels: a red of 200 accepts 176 to 224. QRect's bottom() and right() are the
// last row and column inside, hence the <=.
int pixelsOf(const QImage& image, const QRect& area, const QColor& colour) {
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            found += qAbs(pixel.red() - colour.red()) <= 24 &&
                             qAbs(pixel.green() - colour.green()) <= 24 &&
                             qAbs(pixel.blue() - colour.blue()) <= 24
                         ? 1
                         : 0;
        }
    }
    return found;
}

// Where the Cycles page of that size draws its plot, and the colours it draws the dispense
// and capture times and the error marks in: what to look for in a picture of it.
struct PageLook {
    QRect plotArea;
    QColor dispense;
    QColor capture;
    QColor error;
};

PageLook lookOf(const CycleRecords& records) {
    CyclesPage page(records, [] {});
    // Hidden before the page is shown and measured, since a hidden widget takes no room in a
    // layout.
    page.findChild<QPushButton*>(cyclesPage::ExportCsv)->hide();
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.resize(kCycleChartSize);
    page.show();
    // Delivers pending layout events now, so that the geometry read below is settled.
    QCoreApplication::sendPostedEvents();
    page.redraw();
    const auto* view = page.findChild<QChartView*>(QStringLiteral("CyclesChart"));
    const QRectF inScene = page.chart()->mapRectToScene(page.chart()->plotArea());
    // The plot area goes from chart to scene to viewport coordinates, and the next line moves it
    // to those of the page, which match the picture's pixels.
    QRect area = view->mapFromScene(inScene).boundingRect();
    area.moveTopLeft(view->viewport()->mapTo(&page, area.topLeft()));
    PageLook look{area.adjusted(1, 1, -1, -1), {}, {}, {}};
    for (QAbstractSeries* series : page.chart()->series()) {
        const QColor colour = static_cast<QXYSeries*>(series)->color();
        if (series->objectName() == QLatin1String("DispenseTimes")) {
            look.dispense = colour;
        } else if (series->objectName() == QLatin1String("CaptureTimes")) {
            look.capture = colour;
        } else {
            // Any series not named above lands here, so a further one on the chart would overwrite
            // the error colour.
            look.error = colour;
        }
    }
    return look;
}

}  // namespace

class ChartFileTest : public QObject {
    Q_OBJECT
private slots:
    void pictureHoldsTheRun_data();
    void pictureHoldsTheRun();
    void notWritten_data();
    void notWritten();
};

void ChartFileTest::pictureHoldsTheRun_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("cycles");
    QTest::addColumn<int>("failedCapture");

    QTest::newRow("svg, a failed capture") << "cycles.svg" << 6 << 4;
    QTest::newRow("png, a failed capture") << "cycles.png" << 6 << 4;
    QTest::newRow("svg named in capitals") << "CYCLES.SVG" << 6 << 4;
    QTest::newRow("png, no test yet") << "cycles.png" << 0 << 0;
}

void ChartFileTest::pictureHoldsTheRun() {
    QFETCH(QString, file);
    QFETCH(int, cycles);
    QFETCH(int, failedCapture);

    VirtualClock clock;
    CycleRecords records(clock);
    runCycles(clock, records, cycles, failedCapture);
    QTemporaryDir folder;
    const QString path = folder.filePath(file);
    const std::optional<QString> error = writeCycleChart(records, path);
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    // Written again, it replaces the picture.
    QVERIFY(!writeCycleChart(records, path));

    const QImage picture = pictureIn(path);
    // The plot area was measured on a page of this size; in a picture of another size the counts
    // would cover the wrong pixels.
    QCOMPARE(picture.size(), kCycleChartSize);
    const PageLook look = lookOf(records);
    // A collapsed plot area would hold no pixels and let the row without cycles pass unnoticed.
    QVERIFY(look.plotArea.width() > kCycleChartSize.width() / 2);
    const int dispense = pixelsOf(picture, look.plotArea, look.dispense);
    const int capture = pixelsOf(picture, look.plotArea, look.capture);
    const int errorMarks = pixelsOf(picture, look.plotArea, look.error);
    if (cycles == 0) {
        QCOMPARE(dispense + capture + errorMarks, 0);
    } else {
        QVERIFY2(dispense > 100 && capture > 100 && errorMarks > 10,
                 qPrintable(QStringLiteral("dispense %1, capture %2, error marks %3 pixels")
                                .arg(dispense)
                                .arg(capture)
                                .arg(errorMarks)));
    }

    if (file.endsWith(QLatin1String("svg"), Qt::CaseInsensitive)) {
        QFile svg(path);
        QVERIFY(svg.open(QIODevice::ReadOnly));
        const QByteArray content = svg.readAll();
        const CycleChartData shown = CycleChartData::read(records, 600);
        QVERIFY2(content.contains(shown.dispenseSummary.toUtf8()),
                 qPrintable(shown.dispenseSummary));
        QVERIFY2(content.contains(shown.captureSummary.toUtf8()), qPrintable(shown.captureSummary));
    }
}

void ChartFileTest::notWritten_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("a folder that is not there") << "missing/cycles.svg";
    QTest::newRow("neither svg nor png") << "cycles.gif";
}

void ChartFileTest::notWritten() {
    QFETCH(QString, file);
    VirtualClock clock;
    CycleRecords records(clock);
    runCycles(clock, records, 2, 0);
    QTemporaryDir folder;
    const QString path = folder.filePath(file);
    const std::optional<QString> error = writeCycleChart(records, path);
    // Checked first because the next line dereferences the optional.
    QVERIFY(error.has_value());
    QVERIFY2(error->contains(path), qPrintable(*error));
    QVERIFY(!QFile::exists(path));
}

QTEST_MAIN(ChartFileTest)
#include "tst_chart_file.moc"
