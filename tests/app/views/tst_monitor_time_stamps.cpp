// The monitor's time stamps: off, the log is written as ever; on, each line begins with its time
// of day, in the window, in "Save to" and in an unattended run's --log file. The switch is in
// the monitor text box's context menu and is remembered in the settings.

#include "app/views/main_window.h"
#include "app/views/monitor_time_stamps.h"
#include "console/headless_prompts.h"
#include "forms/fakamain_controls.h"
#include "sim/simulated_port.h"
#include "support/console_bench.h"
#include "unattended/endurance_run.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace k7;
using namespace k7::testing;

namespace fm = k7::FakamainControls;

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The first lines of a text, each with its CR LF or LF.
QByteArray firstLines(const QByteArray& text, int count) {
    qsizetype end = 0;
    for (int i = 0; i < count && end >= 0; ++i) {
        end = text.indexOf('\n', end);
        end = end < 0 ? end : end + 1;
    }
    return end < 0 ? text : text.left(end);
}

// What the console writes to the monitor on the way: the AP request of "Comm Setup" and one of
// its own, on virtual time, then the text in the chosen output.
QByteArray monitorOutput(const QString& output, bool timeStamps, QTemporaryDir& folder) {
    if (output == QLatin1String("--log file")) {
        VirtualClock clock;
        VirtualScheduler scheduler{clock};
        sim::SimulatedPort port(clock);
        HeadlessPrompts prompts;
        Console console{ConsoleSeams{port, clock, scheduler, prompts}};
        console.monitor().setTimeStamps(timeStamps);  // as --log-times does
        EnduranceRun::Options options;
        options.quantity = 1;
        options.mode = EnduranceRun::Mode::Out;
        options.logPath = folder.filePath(QStringLiteral("run.log"));
        EnduranceRun run(console, prompts, scheduler, options,
                         EnduranceRun::Output{[](const QString&) {}, false});
        if (run.start()) {
            return "(did not start)";
        }
        scheduler.runUntil([&run] { return run.isFinished(); }, clock.monotonic() + 600s);
        return readFile(options.logPath);
    }
    ConsoleBench bench;
    bench.openMainWindow();
    MainWindow window(bench.console.mainForm(), bench.console.monitor());
    // After the window, which starts the monitor with the choice in the settings.
    bench.console.monitor().setTimeStamps(timeStamps);
    bench.console.mainForm().setChecked(fm::Check1, true);
    bench.connect();
    bench.console.mainForm().click(fm::APK7);
    if (output == QLatin1String("window")) {
        return window.findChild<QPlainTextEdit*>(QStringLiteral("SDTDText"))
            ->toPlainText()
            .toUtf8();
    }
    const QString path = folder.filePath(QStringLiteral("monitor.TXT"));
    bench.prompts.saveAnswer = SaveFileChoice{QStringLiteral("monitor.TXT"), path};
    bench.console.mainForm().click(fm::SaveSDTDText);
    return readFile(path);
}

// Right-clicks the text box and hands back its context menu.
QMenu* openContextMenu(QPlainTextEdit* box) {
    const QPoint inside = box->viewport()->rect().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, inside, box->viewport()->mapToGlobal(inside));
    QApplication::sendEvent(box->viewport(), &click);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

QAction* timeStampEntry(QMenu* menu) {
    const QList<QAction*> entries = menu == nullptr ? QList<QAction*>() : menu->actions();
    for (QAction* entry : entries) {
        if (entry->text() == QLatin1String("Show time stamps")) {
            return entry;
        }
    }
    return nullptr;
}

}  // namespace

class MonitorTimeStampsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void eachLineCarriesItsTime_data();
    void eachLineCarriesItsTime();
    void onlyALineStartIsStamped_data();
    void onlyALineStartIsStamped();
    void theContextMenuSwitchesItAndItIsRemembered();

private:
    QTemporaryDir settingsFolder_;
};

void MonitorTimeStampsTest::initTestCase() {
    // The settings go to a folder of the test's own, never the user's.
    QVERIFY(settingsFolder_.isValid());
    // A file there, as on Unix, rather than the Windows registry, which setPath() cannot move.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder_.path());
    QSettings().clear();
}

void MonitorTimeStampsTest::eachLineCarriesItsTime_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("timeStamps");
    QTest::addColumn<QByteArray>("first");  // the output's first four lines

    const QByteArray crLf =
        "SD: 02 41 50 03 10 \r\nRD: 06\r\nSD: 05\r\nRD: 02 53 46 30 30 30 30 03 14\r\n";
    QByteArray lf = crLf;
    lf.replace("\r\n", "\n");
    QTest::newRow("window, off") << "window" << false << lf;
    QTest::newRow("window, on") << "window" << true
                                << QByteArray(
                                       "10:00:00.000 SD: 02 41 50 03 10 \n10:00:00.005 RD: 06\n"
                                       "10:00:00.005 SD: 05\n"
                                       "10:00:00.505 RD: 02 53 46 30 30 30 30 03 14\n");
    QTest::newRow("saved file, off") << "saved file" << false << crLf;
    QTest::newRow("saved file, on")
        << "saved file" << true
        << QByteArray(
               "10:00:00.000 SD: 02 41 50 03 10 \r\n10:00:00.005 RD: 06\r\n"
               "10:00:00.005 SD: 05\r\n10:00:00.505 RD: 02 53 46 30 30 30 30 03 14\r\n");
    QTest::newRow("--log file, off")
        << "--log file" << false
        << QByteArray(
               "SD: 02 41 50 03 10 \r\nRD: 06\r\nSD: 05\r\nRD: 02 53 46 30 30 30 30 03 14\r\n");
    QTest::newRow("--log file, on")
        << "--log file" << true
        << QByteArray(
               "10:00:00.000 SD: 02 41 50 03 10 \r\n10:00:00.000 RD: 06\r\n"
               "10:00:00.000 SD: 05\r\n10:00:00.500 RD: 02 53 46 30 30 30 30 03 14\r\n");
}

void MonitorTimeStampsTest::eachLineCarriesItsTime() {
    QFETCH(QString, output);
    QFETCH(bool, timeStamps);
    QFETCH(QByteArray, first);
    QTemporaryDir folder;
    const QByteArray written = monitorOutput(output, timeStamps, folder);

    QCOMPARE(firstLines(written, 4), first);
    // Every line, not only the first few: with a time when they are on, never without.
    static const QRegularExpression timed(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d [SR]D: "));
    const QStringList lines = QString::fromUtf8(written).split(
        QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 4);
    for (const QString& line : lines) {
        QVERIFY2(timed.match(line).hasMatch() == timeStamps, qPrintable(line));
    }
}

void MonitorTimeStampsTest::onlyALineStartIsStamped_data() {
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<QString>("text");
    QTest::newRow("a line in pieces")
        << QStringList{"RD: ", "06", "\r\n"} << "10:00:01.000 RD: 06\r\n";
    QTest::newRow("two lines in one append")
        << QStringList{"SD: 05\r\nRD: 06\r\n"} << "10:00:01.000 SD: 05\r\n10:00:01.000 RD: 06\r\n";
    QTest::newRow("CR LF split over two appends")
        << QStringList{"RD: 06\r", "\nSD: 05\r\n"}
        << "10:00:01.000 RD: 06\r\n10:00:02.000 SD: 05\r\n";
    QTest::newRow("a lone CR or LF starts no line")
        << QStringList{"RD: 06\r", "X\n", "Y"} << "10:00:01.000 RD: 06\rX\nY";
}

void MonitorTimeStampsTest::onlyALineStartIsStamped() {
    QFETCH(QStringList, appends);
    QFETCH(QString, text);
    VirtualClock clock;
    MonitorText log;
    log.setClock(&clock);
    log.setTimeStamps(true);
    QString announced;
    connect(&log, &MonitorText::appended, this,
            [&announced](const QString& more) { announced += more; });
    for (const QString& more : appends) {
        clock.advance(1s);
        log.append(more);
    }
    QCOMPARE(log.text(), text);
    QCOMPARE(announced, text);
}

void MonitorTimeStampsTest::theContextMenuSwitchesItAndItIsRemembered() {
    const QString key = QLatin1String(MonitorTimeStampSwitch::kSettingsKey);
    {
        ConsoleBench bench;
        bench.openMainWindow();
        MainWindow window(bench.console.mainForm(), bench.console.monitor());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* box = window.findChild<QPlainTextEdit*>(QStringLiteral("SDTDText"));
        window.findChild<QTabWidget*>(fm::SSTab1)->setCurrentWidget(box->parentWidget());
        QVERIFY(!bench.console.monitor().timeStamps());
        auto* added = new QAction(QStringLiteral("Another entry"), box);
        box->addAction(added);

        QMenu* menu = openContextMenu(box);
        QAction* entry = timeStampEntry(menu);
        QVERIFY(entry != nullptr);
        // The text box's own entries are still there, and so is one added to the box.
        QVERIFY(menu->actions().size() > 3);
        QVERIFY(menu->actions().contains(added));
        QVERIFY(entry->isCheckable());
        QVERIFY(!entry->isChecked());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        QVERIFY(bench.console.monitor().timeStamps());
        QCOMPARE(QSettings().value(key), QVariant(true));

        bench.connect();
        QVERIFY2(
            box->toPlainText().startsWith(QStringLiteral("10:00:00.000 SD: 02 41 50 03 10 \n")),
            qPrintable(box->toPlainText()));
    }
    {
        // The next start begins with them on, and the menu says so.
        ConsoleBench bench;
        bench.openMainWindow();
        MainWindow window(bench.console.mainForm(), bench.console.monitor());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(bench.console.monitor().timeStamps());
        auto* box = window.findChild<QPlainTextEdit*>(QStringLiteral("SDTDText"));
        window.findChild<QTabWidget*>(fm::SSTab1)->setCurrentWidget(box->parentWidget());
        QMenu* menu = openContextMenu(box);
        QAction* entry = timeStampEntry(menu);
        QVERIFY(entry != nullptr);
        QVERIFY(entry->isChecked());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        QVERIFY(!bench.console.monitor().timeStamps());
        QCOMPARE(QSettings().value(key), QVariant(false));
    }
}

QTEST_MAIN(MonitorTimeStampsTest)
#include "tst_monitor_time_stamps.moc"
