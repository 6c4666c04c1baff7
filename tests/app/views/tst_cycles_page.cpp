#include "app/program/console_views.h"
#include "app/views/cycles_page.h"
#include "app/views/main_window.h"
#include "app/views/qt_prompts.h"
#include "app/views/startup_window.h"
#include "console/console.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/cycles_page_controls.h"
#include "forms/fakamain_controls.h"
#include "sim/simulated_port.h"
#include "support/doubles/virtual_clock.h"
#include "support/doubles/virtual_scheduler.h"
#include "support/simulated_console.h"

#include <QAccessible>
#include <QApplication>
#include <QChart>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

#include <QTimer>
#include <QXYSeries>
#include <cmath>

#include <functional>

using namespace k7;
using namespace k7::testing;
using namespace std::chrono_literals;

namespace fm = k7::FakamainControls;
namespace comm = k7::ComPortSetK7Controls;
namespace about = k7::AboutDialogControls;
namespace cyclesPage = k7::CyclesPageControls;

namespace {

template <typename W>
W* child(QWidget* root, const QString& name) {
    return root->findChild<W*>(name);
}

// The console against the simulated dispenser on virtual time, port open, with the "Cycles"
// page on its own.
struct PageBench : SimulatedConsole {
    CyclesPage page{console.cycleRecords(), [this] { console.cycleExport().ExportCsv_Click(); }};

    PageBench() {
        commSetup();
        page.resize(800, 500);
    }

    bool runUntil(const std::function<bool()>& done, Clock::Micros limit = 60s) {
        return scheduler.runUntil(done, clock.monotonic() + limit);
    }

    // An automatic test of the quantity, in the capture mode or the out mode, run to its end;
    // jamAfter: the dispenser jams once that many captures are done.
    bool automaticTest(bool captureMode, const QString& quantity, int jamAfter = -1) {
        form().setChecked(fm::CheckK71, true);
        form().click(fm::CheckK71);
        form().setText(fm::TextK71, quantity);
        form().setChecked(fm::OptionK72_0, captureMode);
        form().setChecked(fm::OptionK72_1, !captureMode);
        form().click(fm::AutofakaK7);
        if (jamAfter >= 0) {
            if (!runUntil([&] { return form().text(fm::LabelK711).toInt() == jamAfter; })) {
                return false;
            }
            port.model().faults().jam = true;
        }
        return runUntil([this] { return !form().isEnabled(fm::AutostopK7); });
    }

    bool manualDispenseAndCapture() {
        form().click(fm::FakaK7);
        if (!runUntil([this] { return form().isEnabled(fm::ShoukaK7); })) {
            return false;
        }
        form().click(fm::ShoukaK7);
        return runUntil([this] { return form().text(fm::LabelK711) == "1"; });
    }

    qsizetype points(const char* series) {
        for (QAbstractSeries* shown : page.chart()->series()) {
            if (shown->objectName() == QLatin1String(series)) {
                return static_cast<QXYSeries*>(shown)->count();
            }
        }
        return -1;
    }
    QString label(const QString& name) { return child<QLabel>(&page, name)->text(); }
};

// The whole console with its windows on virtual time, port open; message boxes are noted and
// closed with OK.
struct WindowBench {
    VirtualClock clock;
    VirtualScheduler scheduler{clock};
    QtPrompts prompts;
    sim::SimulatedPort port{clock};
    Console console{ConsoleSeams{port, clock, scheduler, prompts}};
    ConsoleViews views{console, prompts};
    MainWindow* window = nullptr;
    QStringList boxes;
    QTimer boxCloser;
    QPointer<QFileDialog> answeredDialog;
    // The file typed into the next save dialog; the dialog is noted in boxes.
    QString saveAs;

    WindowBench() {
        QObject::connect(&boxCloser, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes.append(box->windowTitle() + QStringLiteral(": ") + box->text());
                box->accept();
            } else if (auto* dialog = qobject_cast<QFileDialog*>(modal);
                       dialog != nullptr && dialog != answeredDialog) {
                // Accepted through the event queue: until then the timer finds it again, and
                // notes it once.
                answeredDialog = dialog;
                boxes.append(dialog->windowTitle() + QStringLiteral(": ") +
                             dialog->nameFilters().join(QLatin1Char(';')));
                dialog->selectFile(saveAs);
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            } else if (modal != nullptr && modal->objectName() == QLatin1String("ComPortSetK7") &&
                       modal->isVisible()) {
                QTest::mouseClick(child<QPushButton>(modal, comm::Command1), Qt::LeftButton);
            }
        });
        boxCloser.start(10);
        console.start();
        QTest::mouseClick(child<QPushButton>(views.startupWindow(), about::Command2),
                          Qt::LeftButton);
        window = views.mainWindow();
        click(fm::ComSetK7);
    }

    void click(const QString& button) {
        QTest::mouseClick(child<QPushButton>(window, button), Qt::LeftButton);
    }
};

}  // namespace

class CyclesPageTest : public QObject {
    Q_OBJECT
private slots:
    void showsTheLatestRecords_data();
    void showsTheLatestRecords();
    void redrawsOnlyWhileShown();
    void statusBarFollowsTheTest();
    void exportFromTheWindow();
};

void CyclesPageTest::showsTheLatestRecords_data() {
    QTest::addColumn<QString>("run");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("dispenses");
    QTest::addColumn<int>("captures");
    QTest::addColumn<int>("errors");
    QTest::addColumn<QString>("dispenseSummary");
    QTest::addColumn<QString>("captureSummary");

    QTest::newRow("capture mode, 3 cycles")
        << "capture"
        << "Automatic test 1: seconds per cycle" << 3 << 3 << 0
        << "Dispense: 3 cycles, 0 errors, median 1.500 s, slowest 1.500 s"
        << "Capture: 3 cycles, 0 errors, median 1.300 s, slowest 1.300 s";
    QTest::newRow("jam on the second dispense")
        << "jam"
        << "Automatic test 1: seconds per cycle" << 2 << 1 << 1
        << "Dispense: 2 cycles, 1 error, median 1.500 s, slowest 1.500 s"
        << "Capture: 1 cycle, 0 errors, median 1.300 s, slowest 1.300 s";
    QTest::newRow("out mode after manual commands")
        << "manual, out"
        << "Automatic test 1: seconds per cycle" << 2 << 0 << 0
        << "Dispense: 2 cycles, 0 errors, median 1.500 s, slowest 1.500 s"
        << "Capture: 0 cycles";
    QTest::newRow("manual commands only")
        << "manual"
        << "Manual commands: seconds per command" << 1 << 1 << 0
        << "Dispense: 1 command, 0 errors, median 1.500 s, slowest 1.500 s"
        << "Capture: 1 command, 0 errors, median 1.300 s, slowest 1.300 s";
}

// After a short run on virtual time, the page shows its points and summaries, and "Export CSV"
// writes the whole table to the file picked.
void CyclesPageTest::showsTheLatestRecords() {
    QFETCH(QString, run);
    QFETCH(QString, title);
    QFETCH(int, dispenses);
    QFETCH(int, captures);
    QFETCH(int, errors);
    QFETCH(QString, dispenseSummary);
    QFETCH(QString, captureSummary);

    PageBench bench;
    if (run == "capture") {
        QVERIFY(bench.automaticTest(true, "3"));
    } else if (run == "jam") {
        QVERIFY(bench.automaticTest(true, "5", 1));
    } else {
        QVERIFY(bench.manualDispenseAndCapture());
        if (run == "manual, out") {
            QVERIFY(bench.automaticTest(false, "2"));
        }
    }
    bench.page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bench.page));

    QCOMPARE(bench.page.chart()->title(), title);
    QCOMPARE(bench.points("DispenseTimes"), dispenses);
    QCOMPARE(bench.points("CaptureTimes"), captures);
    QCOMPARE(bench.points("Errors"), errors);
    QCOMPARE(bench.label("DispenseSummary"), dispenseSummary);
    QCOMPARE(bench.label("CaptureSummary"), captureSummary);
    // Every point, the first and the last cycle's included, shows whole inside the plot.
    const QRectF plot = bench.page.chart()->plotArea();
    for (QAbstractSeries* series : bench.page.chart()->series()) {
        const auto* xy = static_cast<QXYSeries*>(series);
        const double radius =
            xy->objectName() == QLatin1String("Errors") ? xy->markerSize() / 2 : 0.0;
        for (const QPointF& point : xy->points()) {
            const QPointF at = bench.page.chart()->mapToPosition(point, series);
            QVERIFY2(plot.adjusted(radius, radius, -radius, -radius).contains(at),
                     qPrintable(QStringLiteral("%1 (%2, %3) at (%4, %5), plot right %6, top %7")
                                    .arg(series->objectName())
                                    .arg(point.x())
                                    .arg(point.y())
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(plot.right())
                                    .arg(plot.top())));
        }
    }
    // Both axes tick at round numbers: multiples of 1, 2, 2.5 or 5 times a power of ten, the
    // time axis from 0 to a tick.
    const QList<QAbstractAxis*> axes = bench.page.chart()->axes();
    QCOMPARE(axes.size(), 2);
    for (QAbstractAxis* shown : axes) {
        const auto* axis = qobject_cast<QValueAxis*>(shown);
        QVERIFY(axis != nullptr);
        QCOMPARE(axis->tickType(), QValueAxis::TicksDynamic);
        QCOMPARE(axis->tickAnchor(), 0.0);
        const double step = axis->tickInterval();
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
        QVERIFY2(QList<double>({1.0, 2.0, 2.5, 5.0}).contains(std::round(mantissa * 10) / 10),
                 qPrintable(QString::number(step)));
        if (axis->alignment() == Qt::AlignLeft) {
            QCOMPARE(axis->min(), 0.0);
            QCOMPARE(std::fmod(axis->max() + step / 2, step), step / 2);
        }
    }

    QTemporaryDir folder;
    const QString path = folder.filePath("cycles.csv");
    bench.prompts.saveAnswer = SaveFileChoice{"cycles.csv", path};
    QTest::mouseClick(child<QPushButton>(&bench.page, cyclesPage::ExportCsv), Qt::LeftButton);
    QCOMPARE(bench.prompts.saveRequests.size(), 1);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bench.console.cycleRecords().toCsv());
    QCOMPARE(bench.prompts.messages.size(), 0);
}

// A hidden page leaves the chart as it was; shown again, it draws the latest test at once, and
// while shown it follows the records by itself.
void CyclesPageTest::redrawsOnlyWhileShown() {
    PageBench bench;
    QVERIFY(bench.automaticTest(false, "1"));
    bench.page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bench.page));
    QCOMPARE(bench.points("DispenseTimes"), 1);

    bench.page.hide();
    QVERIFY(bench.automaticTest(false, "2"));
    QTest::qWait(2 * CyclesPage::kRedrawDelay);
    QCOMPARE(bench.page.chart()->title(), QStringLiteral("Automatic test 1: seconds per cycle"));
    QCOMPARE(bench.points("DispenseTimes"), 1);

    bench.page.show();
    QCOMPARE(bench.page.chart()->title(), QStringLiteral("Automatic test 2: seconds per cycle"));
    QCOMPARE(bench.points("DispenseTimes"), 2);

    QVERIFY(bench.automaticTest(false, "3"));
    QTRY_COMPARE(bench.points("DispenseTimes"), 3);
    QCOMPARE(bench.page.chart()->title(), QStringLiteral("Automatic test 3: seconds per cycle"));
}

// The main window's third page is "Cycles"; while a test runs the status bar shows the cycles
// done of the quantity (or a running count without one) and the times, and after Stop what the
// test came to.
void CyclesPageTest::statusBarFollowsTheTest() {
    WindowBench bench;
    QVERIFY(QTest::qWaitForWindowExposed(bench.window));
    auto* tabs = child<QTabWidget>(bench.window, fm::SSTab1);
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Quelm-K7-003"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Monitor"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Cycles"));
    QVERIFY(qobject_cast<CyclesPage*>(tabs->widget(2)) != nullptr);

    auto* bar = child<QProgressBar>(bench.window, "TestProgressBar");
    auto* times = child<QLabel>(bench.window, "TestProgressTimes");
    QVERIFY(bench.window->statusBar()->isAncestorOf(bar));
    QVERIFY(!bar->isVisible());

    FakamainForm& form = bench.console.mainForm();
    form.setChecked(fm::CheckK71, true);
    form.click(fm::CheckK71);
    form.setText(fm::TextK71, "3");
    form.setChecked(fm::OptionK72_0, true);
    form.setChecked(fm::OptionK72_1, false);
    bench.click(fm::AutofakaK7);
    QVERIFY(bench.scheduler.runUntil([&] { return bench.console.readModel().cyclesCounted() == 1; },
                                     bench.clock.monotonic() + 30s));
    QTRY_VERIFY(bar->isVisible());
    QTRY_COMPARE(bar->value(), 1);
    QCOMPARE(bar->maximum(), 3);
    QCOMPARE(bar->text(), QStringLiteral("1/3 cycles"));
    // No estimate until a whole cycle, its capture and the pause after it, has been seen.
    QCOMPARE(times->text(), QStringLiteral("elapsed 0:00:01"));
    QVERIFY(bench.scheduler.runUntil(
        [&] { return bench.console.cycleRecords().latest(CardOperation::Capture).has_value(); },
        bench.clock.monotonic() + 30s));
    QTRY_COMPARE(times->text(), QStringLiteral("elapsed 0:00:06, left ~0:00:18"));

    // "Q'ty Setting" unticked during the test: no quantity to count against.
    auto* quantityOn = child<QCheckBox>(bench.window, fm::CheckK71);
    QTest::mouseClick(quantityOn, Qt::LeftButton, {}, QPoint(6, quantityOn->height() / 2));
    QVERIFY(!form.isChecked(fm::CheckK71));
    QTRY_COMPARE(bar->maximum(), 0);
    QCOMPARE(times->text(), QStringLiteral("1 cycle, elapsed 0:00:06"));

    bench.click(fm::AutostopK7);
    QTRY_VERIFY(!bar->isVisible());
    QCOMPARE(bench.boxes, QStringList());
    // What the test came to stays told until the next test starts.
    QVERIFY(times->isVisible());
    QCOMPARE(times->text(),
             QStringLiteral("Automatic test ended: 1 cycle, errors: dispense 0 (0 %), capture 0 "
                            "(0 %)"));
    QCOMPARE(QAccessible::queryAccessibleInterface(times)->text(QAccessible::Description),
             times->text());
}

// The "Cycles" tab picked in the main window shows the test just run; its "Export CSV" asks
// for the file in the save dialog and writes the table there.
void CyclesPageTest::exportFromTheWindow() {
    WindowBench bench;
    QVERIFY(QTest::qWaitForWindowExposed(bench.window));
    FakamainForm& form = bench.console.mainForm();
    form.setChecked(fm::CheckK71, true);
    form.click(fm::CheckK71);
    form.setText(fm::TextK71, "2");
    form.setChecked(fm::OptionK72_0, false);
    form.setChecked(fm::OptionK72_1, true);
    bench.click(fm::AutofakaK7);
    QVERIFY(bench.scheduler.runUntil([&] { return !form.isEnabled(fm::AutostopK7); },
                                     bench.clock.monotonic() + 30s));

    auto* tabs = child<QTabWidget>(bench.window, fm::SSTab1);
    QTabBar* tabRow = tabs->tabBar();
    QTest::mouseClick(tabRow, Qt::LeftButton, {}, tabRow->tabRect(2).center());
    QCOMPARE(tabs->currentIndex(), 2);
    auto* page = qobject_cast<CyclesPage*>(tabs->widget(2));
    QCOMPARE(page->chart()->title(), QStringLiteral("Automatic test 1: seconds per cycle"));
    QCOMPARE(child<QLabel>(page, "DispenseSummary")->text(),
             QStringLiteral("Dispense: 2 cycles, 0 errors, median 1.500 s, slowest 1.500 s"));

    QTemporaryDir folder;
    bench.saveAs = folder.filePath("cycles");
    QTest::mouseClick(child<QPushButton>(page, cyclesPage::ExportCsv), Qt::LeftButton);
    QCOMPARE(bench.boxes, QStringList{"Save As...: CSV Files (*.csv)"});
    QFile file(folder.filePath("cycles.csv"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bench.console.cycleRecords().toCsv());
}

QTEST_MAIN(CyclesPageTest)
#include "tst_cycles_page.moc"
