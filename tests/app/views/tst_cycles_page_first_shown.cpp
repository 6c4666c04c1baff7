/*
 * Checks when the cycle chart comes into being: in the window, on the first turn to its tab; in an
 * unattended run, only when a chart path is given. The window test connects a console to a
 * simulated port, records three cycles, then shows the tab and compares the chart, summary and
 * exported file with what the console recorded. The unattended test builds a console with no
 * windows at all and counts the calls of its chart drawer. Both run on a virtual clock, so their
 * deadlines are virtual seconds and the durations are exact.
 */
#include "app/program/console_views.h"
#include "app/views/chart_file.h"
#include "app/views/cycles_page.h"
#include "app/views/main_window.h"
#include "app/views/qt_prompts.h"
#include "console/console.h"
#include "console/headless_prompts.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/cycles_page_controls.h"
#include "forms/fakamain_controls.h"
#include "sim/simulated_port.h"
#include "status/cycle_records.h"
#include "support/doubles/scripted_prompts.h"
#include "support/doubles/virtual_clock.h"
#include "support/doubles/virtual_scheduler.h"
#include "unattended/endurance_run.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QXYSeries>

#include <algorithm>

using namespace k7;
using namespace std::chrono_literals;

namespace fm = k7::FakamainControls;
namespace comm = k7::ComPortSetK7Controls;
namespace about = k7::AboutDialogControls;
namespace cyclesPage = k7::CyclesPageControls;

namespace {

// The console with its windows on virtual time, the main window open on its first page and
// the port open. The console's own questions go to the scripted prompts.
struct WindowBench {
    // Each member is built from those above it and destroyed in reverse, so the views go before
    // the console, and the console before the port and prompts it uses.
    VirtualClock clock;
    VirtualScheduler scheduler{clock};
    sim::SimulatedPort port{clock};
    ScriptedPrompts prompts;
    QtPrompts dialogs;
    Console console{ConsoleSeams{port, clock, scheduler, prompts}};
    ConsoleViews views{console, dialogs};

    WindowBench() {
        console.start();
        console.aboutForm().click(about::Command2);
        // The answer has to be in place before the click, because the modal form is dealt with
        // while the click is still running.
        prompts.onModal = [this](Form&) { console.comPortForm().click(comm::Command1); };
        console.mainForm().click(fm::ComSetK7);
        // Cleared so that a modal form shown later in a test is not answered with this button.
        prompts.onModal = {};
    }

    // An automatic test of three cycles in the capture mode, run to its end.
    bool automaticTest() {
        FakamainForm& form = console.mainForm();
        // The state is set before the click is sent, so whatever the click runs finds the box
        // already checked.
        form.setChecked(fm::CheckK71, true);
        form.click(fm::CheckK71);
        form.setText(fm::TextK71, QStringLiteral("3"));
        form.setChecked(fm::OptionK72_0, true);
        form.setChecked(fm::OptionK72_1, false);
        form.click(fm::AutofakaK7);
        // The end of the test is read from the stop button being disabled, so this wait belongs
        // after the start click. The limit is 60 s of virtual time from now.
        return scheduler.runUntil([&] { return !form.isEnabled(fm::AutostopK7); },
                                  clock.monotonic() + 60s);
    }
};

// Returns -1 when no series has that name, which keeps a missing series apart from an empty one
// (0). The page must already have its chart, as the pointer is used unchecked.
qsizetype points(const CyclesPage& page, const char* series) {
    for (QAbstractSeries* shown : page.chart()->series()) {
        if (shown->objectName() == QLatin1String(series)) {
            // The cast is unchecked: the name asked for must belong to a series derived from
            // QXYSeries.
            return static_cast<QXYSeries*>(shown)->count();
        }
    }
    return -1;
}

}  // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data. The benches are
// locals of the slots, so no row sees the state of another.
class CyclesPageFirstShownTest : public QObject {
    Q_OBJECT
private slots:
    void drawsTheRecordsMadeBeforeIt_data();
    void drawsTheRecordsMadeBeforeIt();
    void enduranceRunDrawsOnlyWhenAsked_data();
    void enduranceRunDrawsOnlyWhenAsked();
};

// The words are matched in the test body, where "index" is the final else branch: a new word
// without a branch of its own would run as "index".
void CyclesPageFirstShownTest::drawsTheRecordsMadeBeforeIt_data() {
    QTest::addColumn<QString>("turn");
    QTest::newRow("arrow keys on the tab row") << "keys";
    QTest::newRow("the tab's press action") << "accessible";
    QTest::newRow("current index") << "index";
}

// The window opens without the chart; a test runs; the operator turns to "Cycles", and the
// page made then shows the whole test and exports it.
void CyclesPageFirstShownTest::drawsTheRecordsMadeBeforeIt() {
    QFETCH(QString, turn);
    WindowBench bench;
    MainWindow* window = bench.views.mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* tabs = window->findChild<QTabWidget*>(fm::SSTab1);
    auto* page = qobject_cast<CyclesPage*>(tabs->widget(2));
    QVERIFY(page != nullptr);
    QVERIFY(bench.automaticTest());
    // Lets queued events run first, so that a chart made by a delayed call would be caught by the
    // three checks for absence.
    QCoreApplication::processEvents();
    QCOMPARE(page->chart(), nullptr);
    QCOMPARE(window->findChildren<QChartView*>().size(), 0);
    QCOMPARE(page->findChild<QPushButton*>(cyclesPage::ExportCsv), nullptr);

    QTabBar* tabRow = tabs->tabBar();
    if (turn == "keys") {
        tabRow->setFocus();
        // The row starts on tab 0, so two presses go 0, 1, 2; this needs the tab between to be
        // enabled.
        QTest::keyClick(tabRow, Qt::Key_Right);
        QTest::keyClick(tabRow, Qt::Key_Right);
    } else if (turn == "accessible") {
        // The accessible children of a tab bar begin with its tabs, so child 2 is the third tab.
        // The name check confirms it before the press.
        QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(tabRow)->child(2);
        QVERIFY(tab != nullptr && tab->actionInterface() != nullptr);
        QCOMPARE(tab->text(QAccessible::Name), QStringLiteral("Cycles"));
        tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    } else {
        tabs->setCurrentIndex(2);
    }
    QCOMPARE(tabs->currentIndex(), 2);
    QVERIFY(page->isVisible());
    // Has to come before the title and the point counts, which use the chart pointer; a failed
    // QVERIFY leaves the test here.
    QVERIFY(page->chart() != nullptr);
    QCOMPARE(page->chart()->title(), QStringLiteral("Automatic test 1: seconds per cycle"));
    QCOMPARE(points(*page, "DispenseTimes"), 3);
    QCOMPARE(points(*page, "CaptureTimes"), 3);
    QCOMPARE(page->findChild<QLabel*>(QStringLiteral("DispenseSummary"))->text(),
             QStringLiteral("Dispense: 3 cycles, 0 errors, median 1.500 s, slowest 1.500 s"));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("cycles.csv"));
    // This answers the save question in place of a real file dialog, so it must be set before the
    // export button is clicked.
    bench.prompts.saveAnswer = SaveFileChoice{QStringLiteral("cycles.csv"), path};
    auto* exportButton = page->findChild<QPushButton*>(cyclesPage::ExportCsv);
    QVERIFY(exportButton != nullptr && exportButton->isVisible());
    QTest::mouseClick(exportButton, Qt::LeftButton);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The expected bytes come from the console's own records, so this checks that the export is
    // complete, not how the CSV is laid out.
    QCOMPARE(file.readAll(), bench.console.cycleRecords().toCsv());
}

void CyclesPageFirstShownTest::enduranceRunDrawsOnlyWhenAsked_data() {
    QTest::addColumn<QString>("chart");
    QTest::addColumn<int>("drawn");
    QTest::newRow("no chart asked for") << QString() << 0;
    QTest::newRow("a chart file") << "run.png" << 1;
}

// A run makes the Cycles page only to draw the chart file asked for, and keeps none.
void CyclesPageFirstShownTest::enduranceRunDrawsOnlyWhenAsked() {
    QFETCH(QString, chart);
    QFETCH(int, drawn);
    // Declared first, so the folder and the chart file in it are removed only after the run and
    // the console are gone.
    QTemporaryDir folder;
    VirtualClock clock;
    VirtualScheduler scheduler{clock};
    sim::SimulatedPort port{clock};
    HeadlessPrompts prompts;
    Console console{ConsoleSeams{port, clock, scheduler, prompts}};
    EnduranceRun::Options options;
    options.quantity = 2;
    options.chartPath = chart.isEmpty() ? QString() : folder.filePath(chart);
    EnduranceRun run(console, prompts, scheduler, options, {[](const QString&) {}, false});
    int charts = 0;
    // Counts the call and then draws for real, so both the number of drawings and the resulting
    // file can be checked.
    run.setChartDrawer([&](const CycleRecords& records, const QString& path) {
        ++charts;
        return writeCycleChart(records, path);
    });

    QCOMPARE(run.start(), std::nullopt);
    scheduler.runUntil([&] { return run.isFinished(); }, clock.monotonic() + 60s);
    QCOMPARE(run.exitStatus(), std::optional<int>(EnduranceRun::kPassed));
    QCOMPARE(charts, drawn);
    QCOMPARE(QFile::exists(options.chartPath), drawn == 1);
    // The list covers hidden and parentless widgets too, so a page made off screen and left behind
    // would be found. No views are built in this test, so such a page could only come from the
    // run.
    const QWidgetList widgets = QApplication::allWidgets();
    QVERIFY(std::none_of(widgets.begin(), widgets.end(), [](const QWidget* widget) {
        return qobject_cast<const CyclesPage*>(widget) != nullptr ||
               qobject_cast<const QChartView*>(widget) != nullptr;
    }));
}

// QTEST_MAIN creates the QApplication that widgets need. The moc file is included below because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(CyclesPageFirstShownTest)
#include "tst_cycles_page_first_shown.moc"
