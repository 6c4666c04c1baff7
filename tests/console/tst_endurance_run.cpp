// The unattended endurance run on virtual time, against the simulated dispenser in process.

#include "console/console.h"
#include "console/endurance_run.h"
#include "console/headless_prompts.h"
#include "platform/timers.h"
#include "sim/simulated_port.h"

#include <QTemporaryDir>
#include <QTest>

using namespace k7;
using namespace std::chrono_literals;

class EnduranceRunTest : public QObject {
    Q_OBJECT
private slots:
    void runsToTheQuantity_data();
    void runsToTheQuantity();
    void stopsOnADispenserError_data();
    void stopsOnADispenserError();
    void cannotStart_data();
    void cannotStart();
    void interruptedWithACardOnItsWay_data();
    void interruptedWithACardOnItsWay();
    void secondInterruptEndsAtOnce();
    void connectionLostMidRun();
    void fileThatCannotBeWrittenAtTheEnd();
    void progressRedrawnInPlaceOnATerminal();
    void oddRepliesInTheSummary();
    void settingsCombos_data();
    void settingsCombos();
};

namespace {

struct RunBench {
    explicit RunBench(sim::DispenserOptions options = {}, EnduranceRun::Options run = {},
                      bool interactive = false)
        : port(clock, options) {
        run.quantity = run.quantity == 0 ? 3 : run.quantity;
        endurance = std::make_unique<EnduranceRun>(
            console, prompts, scheduler, run,
            EnduranceRun::Output{[this](const QString& text) { output += text; }, interactive});
        port.model().setTrace(
            [this](Clock::Micros, bool fromHost, const QByteArray& bytes, const QString&) {
                if (fromHost && bytes.size() >= 3 && bytes.at(0) == 0x02) {
                    const QString text = QString::fromLatin1(bytes.mid(1, bytes.size() - 3));
                    if (text != QLatin1String("AP")) {
                        commands.append(text);
                    }
                }
            });
    }

    // Runs the timers until the run ends; its exit status, or -1 when it did not end in time.
    int runToTheEnd(Clock::Micros limit = 600s) {
        scheduler.runUntil([this] { return endurance->isFinished(); }, clock.monotonic() + limit);
        return endurance->exitStatus().value_or(-1);
    }

    QStringList lines() const { return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    VirtualClock clock;
    VirtualScheduler scheduler{clock};
    sim::SimulatedPort port;
    HeadlessPrompts prompts;
    Console console{ConsoleSeams{port, clock, scheduler, prompts}};
    QString output;
    QStringList commands;
    std::unique_ptr<EnduranceRun> endurance;
};

QStringList repeated(const QStringList& cycle, int times) {
    QStringList all;
    for (int i = 0; i < times; ++i) {
        all += cycle;
    }
    return all;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

void EnduranceRunTest::runsToTheQuantity_data() {
    QTest::addColumn<bool>("captureMode");
    QTest::addColumn<int>("quantity");
    QTest::addColumn<QStringList>("commands");
    QTest::newRow("capture, 3") << true << 3
                                << (repeated({"DC", "RF", "CP"}, 3) + QStringList{"RF"});
    QTest::newRow("out, 2") << false << 2 << QStringList{"FC0", "FC0"};
}

void EnduranceRunTest::runsToTheQuantity() {
    QFETCH(bool, captureMode);
    QFETCH(int, quantity);
    QFETCH(QStringList, commands);
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = quantity;
    options.mode = captureMode ? EnduranceRun::Mode::Capture : EnduranceRun::Mode::Out;
    options.logPath = folder.filePath(QStringLiteral("run.log"));
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    RunBench bench({}, options);

    QCOMPARE(bench.endurance->start(), std::nullopt);
    QCOMPARE(bench.runToTheEnd(), EnduranceRun::kPassed);
    QCOMPARE(bench.commands, commands);

    // One progress line a cycle, then the summary.
    const QStringList lines = bench.lines();
    QCOMPARE(lines.size(), quantity + 2);
    QVERIFY(lines.first().startsWith(QStringLiteral("k7console: dispenser found on COM1")));
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("1/%1 cycles | errors: dispense 0 (0 %), "
                                                   "capture 0 (0 %) | last: dispense ")
                                        .arg(quantity)),
             qPrintable(lines.at(1)));
    QVERIFY2(lines.last().startsWith(
                 QStringLiteral("k7console: all %1 cycles done; %1/%1 cycles").arg(quantity)),
             qPrintable(lines.last()));

    const QList<QByteArray> rows = readFile(options.csvPath).split('\n');
    const int records = captureMode ? 2 * quantity : quantity;
    QCOMPARE(rows.size(), records + 2);  // header, records, and nothing after the last CR LF
    QVERIFY(rows.first().startsWith("record,test,cycle,operation"));
    QVERIFY(rows.at(1).startsWith(captureMode ? "1,1,1,dispense,DC,success,"
                                              : "1,1,1,dispense,FC0,success,"));
    // The log holds every exchange (Record Data on), from the detection on, as "Save to"
    // writes it.
    const QByteArray log = readFile(options.logPath);
    QVERIFY(
        log.startsWith("SD: 02 41 50 03 10 \r\nRD: 06\r\nSD: 05\r\nRD: 02 53 46 30 30 30 30 "
                       "03 14\r\n"));
    QCOMPARE(log.count("SD: 05"), 1 + commands.size());
    QVERIFY(!bench.console.port().isOpen());
}

void EnduranceRunTest::stopsOnADispenserError_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("told");
    QTest::newRow("a jam") << "jam" << EnduranceRun::kStoppedOnError
                           << "k7console: stopped on a dispenser error: the dispense (DC) of "
                              "cycle 1 failed with status 0220; Status: Card Dispense Error / "
                              "Card Dispenser Clip Card; 0/3 cycles | errors: dispense 1 (100 %)";
    QTest::newRow("every 2nd dispense fails")
        << "fail-every" << EnduranceRun::kStoppedOnError
        << "1/3 cycles | errors: dispense 1 (50 %), capture 0 (0 %) | last: dispense 1.500 s, "
           "capture 1.300 s | elapsed 0:00:10\n"
           "k7console: stopped on a dispenser error: the dispense (DC) of cycle 2 failed with "
           "status 0200; Status: Card Dispense Error; 1/3 cycles | errors: dispense 1 (50 %)";
    QTest::newRow("the first dispense refused")
        << "nak-after-detection" << EnduranceRun::kStoppedOnError
        << "k7console: the dispenser did not accept the first dispense\n"
           "k7console: the test did not start\n";
}

void EnduranceRunTest::stopsOnADispenserError() {
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(QString, told);
    sim::DispenserOptions dispenser;
    if (fault == QLatin1String("jam")) {
        dispenser.faults.jam = true;
    } else if (fault == QLatin1String("fail-every")) {
        dispenser.faults.failEvery = 2;
    }
    RunBench bench(dispenser);
    if (fault == QLatin1String("nak-after-detection")) {
        // Connected, then every frame refused.
        QObject::connect(&bench.console.mainForm(), &Form::controlChanged, [&bench] {
            if (bench.console.TimerK7().isEnabled()) {
                bench.port.model().faults().nakAll = true;
            }
        });
    }
    const std::optional<int> early = bench.endurance->start();
    const int ended = early ? *early : bench.runToTheEnd();
    QCOMPARE(ended, status);
    QVERIFY2(bench.output.contains(told), qPrintable(bench.output));
}

void EnduranceRunTest::cannotStart_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("told");
    QTest::newRow("no dispenser") << "no-answer"
                                  << "k7console: Caution: Card Dispenser not Detected / 1.Comm "
                                     "Port Setup Error / 2.No Power on Card Cispenser / "
                                     "3.Communication Line not Connected\n"
                                     "k7console: could not connect to the dispenser on COM1 "
                                     "(9600n81): no dispenser answered\n";
    QTest::newRow("the wrong rate") << "19200n81"
                                    << "k7console: could not connect to the dispenser on COM1 "
                                       "(19200n81): no dispenser answered\n";
    QTest::newRow("settings not usable") << "9600x81"
                                         << "k7console: the settings \"9600x81\" are not usable";
    QTest::newRow("a rate the dialog does not offer")
        << "115200n81"
        << "k7console: the settings \"115200n81\" are not usable";
    QTest::newRow("no COM9") << "com9"
                             << "Invalid Comm Port Setting";
    QTest::newRow("folder missing") << "csv"
                                    << "k7console: cannot write ";
    QTest::newRow("quantity") << "quantity"
                              << "k7console: the quantity must be 1 to 32767";
}

void EnduranceRunTest::cannotStart() {
    QFETCH(QString, what);
    QFETCH(QString, told);
    sim::DispenserOptions dispenser;
    dispenser.faults.noAnswer = what == QLatin1String("no-answer");
    EnduranceRun::Options options;
    if (what.contains(QLatin1String("n81")) || what.contains(QLatin1String("x81"))) {
        options.settings = what;
    } else if (what == QLatin1String("com9")) {
        options.comNumber = 9;
    } else if (what == QLatin1String("csv")) {
        options.csvPath = QStringLiteral("/nonexistent-folder/run.csv");
    } else if (what == QLatin1String("quantity")) {
        options.quantity = 40000;
    }
    RunBench bench(dispenser, options);
    QCOMPARE(bench.endurance->start(), EnduranceRun::kSetupFailed);
    QVERIFY2(bench.output.contains(told), qPrintable(bench.output));
    QVERIFY(!bench.commands.contains(QStringLiteral("DC")));
}

// Ctrl-C while a card is on its way to the door, or standing there between the steps: the
// card is captured before the run ends.
void EnduranceRunTest::interruptedWithACardOnItsWay_data() {
    QTest::addColumn<bool>("whileDispensing");
    QTest::newRow("card moving") << true;
    QTest::newRow("card at the door") << false;
}

void EnduranceRunTest::interruptedWithACardOnItsWay() {
    QFETCH(bool, whileDispensing);
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 100;
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    RunBench bench({}, options);
    QCOMPARE(bench.endurance->start(), std::nullopt);
    // The second cycle's dispense accepted; the card moves for 1.2 s, then waits at the door for
    // the capture step 3 s later.
    QVERIFY(bench.scheduler.runUntil(
        [&bench] { return bench.commands.count(QStringLiteral("DC")) == 2; },
        bench.clock.monotonic() + 60s));
    bench.scheduler.runFor(whileDispensing ? 300ms : 2500ms);
    QCOMPARE(bench.console.state().DispensePending, whileDispensing);
    bench.endurance->interrupt();

    QCOMPARE(bench.runToTheEnd(30s), EnduranceRun::kInterrupted);
    QCOMPARE(bench.commands.mid(bench.commands.lastIndexOf(QStringLiteral("DC"))),
             (QStringList{"DC", "RF", "CP"}));
    QCOMPARE(bench.port.model().cardPlace(), sim::CardPlace::None);
    const QList<QByteArray> rows = readFile(options.csvPath).trimmed().split('\n');
    QCOMPARE(rows.size(), 5);
    QVERIFY(rows.last().startsWith("4,1,2,capture,CP,success,"));
    QVERIFY(
        bench.output.contains(QStringLiteral("k7console: interrupted by Ctrl-C; 2/100 cycles")));
}

void EnduranceRunTest::secondInterruptEndsAtOnce() {
    RunBench bench;
    QCOMPARE(bench.endurance->start(), std::nullopt);
    bench.scheduler.runFor(300ms);
    QVERIFY(bench.console.state().DispensePending);
    bench.endurance->interrupt();
    bench.endurance->interrupt(143);
    QCOMPARE(bench.endurance->exitStatus(), EnduranceRun::kInterrupted);
    QVERIFY(!bench.console.port().isOpen());
}

void EnduranceRunTest::connectionLostMidRun() {
    RunBench bench;
    QCOMPARE(bench.endurance->start(), std::nullopt);
    bench.scheduler.runFor(2s);
    bench.port.close();
    QCOMPARE(bench.runToTheEnd(30s), EnduranceRun::kSetupFailed);
    QVERIFY2(bench.output.contains(QStringLiteral("k7console: Caution: Setup Comm. Port first")),
             qPrintable(bench.output));
    QVERIFY(bench.output.contains(QStringLiteral("the connection to the dispenser was lost")));
}

void EnduranceRunTest::fileThatCannotBeWrittenAtTheEnd() {
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 1;
    options.mode = EnduranceRun::Mode::Out;
    options.csvPath = folder.filePath(QStringLiteral("sub/run.csv"));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    RunBench bench({}, options);
    QCOMPARE(bench.endurance->start(), std::nullopt);
    // The folder goes away during the run.
    QVERIFY(QDir(folder.filePath(QStringLiteral("sub"))).removeRecursively());
    QCOMPARE(bench.runToTheEnd(), EnduranceRun::kSetupFailed);
    QVERIFY(bench.output.contains(QStringLiteral("k7console: cannot write ")));
}

void EnduranceRunTest::progressRedrawnInPlaceOnATerminal() {
    EnduranceRun::Options options;
    options.quantity = 1;
    RunBench bench({}, options, true);
    QCOMPARE(bench.endurance->start(), std::nullopt);
    bench.scheduler.runFor(3500ms);
    // Redrawn once a second in place: a carriage return, the line, the rest of the line cleared.
    // Redrawn once a second in place: a carriage return, the line, the rest of the line
    // cleared; no new line until the run ends.
    QVERIFY(bench.output.count(QStringLiteral("\x1b[K")) >= 4);
    QCOMPARE(bench.output.count(QLatin1Char('\n')), 1);
    QVERIFY2(bench.output.contains(QStringLiteral("\r1/1 cycle | errors: dispense 0 (0 %), "
                                                  "capture 0 (0 %) | last: dispense ")),
             qPrintable(bench.output));
    QCOMPARE(bench.runToTheEnd(), EnduranceRun::kPassed);
    // The summary clears the progress line before it.
    QVERIFY(
        bench.output.contains(QStringLiteral("\r\x1b[Kk7console: the 1 cycle done; 1/1 cycle")));
    QVERIFY(bench.output.endsWith(QLatin1Char('\n')));
}

void EnduranceRunTest::oddRepliesInTheSummary() {
    sim::DispenserOptions dispenser;
    dispenser.faults.badBcc = true;
    EnduranceRun::Options options;
    options.quantity = 1;
    options.mode = EnduranceRun::Mode::Out;
    RunBench bench(dispenser, options);
    QCOMPARE(bench.endurance->start(), std::nullopt);
    // The console interprets the replies all the same: the run passes.
    QCOMPARE(bench.runToTheEnd(), EnduranceRun::kPassed);
    QVERIFY2(bench.lines().last().startsWith(
                 QStringLiteral("k7console: odd replies on the line: AP reply: block check ")),
             qPrintable(bench.output));
}

void EnduranceRunTest::settingsCombos_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("combos");
    QTest::newRow("default") << "9600n81" << QStringList{"9600 bits/s", "None", "8 bits", "1 bit"};
    QTest::newRow("even, 7, 2") << "1200e72"
                                << QStringList{"1200 bits/s", "Even", "7 bits", "2 bits"};
    QTest::newRow("upper case parity")
        << "38400O81" << QStringList{"38400 bits/s", "Odd", "8 bits", "1 bit"};
    QTest::newRow("rate not offered") << "57600n81" << QStringList{};
    QTest::newRow("leading zero") << "09600n81" << QStringList{};
    QTest::newRow("nine data bits") << "9600n91" << QStringList{};
    QTest::newRow("trailing blank") << "9600n81 " << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
}

void EnduranceRunTest::settingsCombos() {
    QFETCH(QString, settings);
    QFETCH(QStringList, combos);
    const std::optional<QStringList> mapped = EnduranceRun::settingsCombos(settings);
    QCOMPARE(mapped.value_or(QStringList{}), combos);
}

QTEST_GUILESS_MAIN(EnduranceRunTest)
#include "tst_endurance_run.moc"
