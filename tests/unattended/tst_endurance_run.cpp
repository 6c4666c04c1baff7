// The unattended endurance run on virtual time, against the simulated dispenser in process.

#include "config/line_settings.h"
#include "console/console.h"
#include "console/console_internals.h"
#include "console/headless_prompts.h"
#include "link/frame.h"
#include "sim/simulated_port.h"
#include "status/cycle_records.h"
#include "support/doubles/virtual_scheduler.h"
#include "unattended/endurance_run.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace k7;
using namespace std::chrono_literals;

// Runs the unattended endurance run against a simulated dispenser and checks its exit status, its
// output, the commands sent and the files it leaves. Most tests build a bench, call start(), move
// virtual time to a chosen point, change a fault, the clock or a signal there, and let the run
// end. start() returns a status when the run is over at once and nullopt when it is under way, so
// the timers matter only after nullopt. Tests of --resume use files from an earlier bench, or
// written by hand, and start a new bench on them.
class EnduranceRunTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the private slots as tests in the order declared. A slot whose name ends in
    // _data is no test of its own: it fills the table for the slot of the same name without the
    // suffix, which then runs once for each row. The two names must stay in step, or the test runs
    // without its rows and QFETCH fails.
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
    void recordsReachTheirFilesAsTheyAreMade();
    void goesOnWithARunCutShort_data();
    void goesOnWithARunCutShort();
    void refusesATableItCannotGoOn_data();
    void refusesATableItCannotGoOn();
    void aCommandAcceptedBeforeAKillHasItsRow_data();
    void aCommandAcceptedBeforeAKillHasItsRow();
    void aResultsFileReplacesOnlyAnEarlierResult_data();
    void aResultsFileReplacesOnlyAnEarlierResult();
    void endsARunThatStalls_data();
    void endsARunThatStalls();
    void existingRecordsNeedResumeOrOverwrite_data();
    void existingRecordsNeedResumeOrOverwrite();
    void clearsTheCardPathBeforeTheFirstCycle_data();
    void clearsTheCardPathBeforeTheFirstCycle();
    void aSignalEndsTheRunPromptly_data();
    void aSignalEndsTheRunPromptly();
    void aSignalBeforeTheFirstCommandSendsNothing();
    void aCaptureModeCycleCountsWhenItsCaptureEnds();
    void resumeAfterAnErrorOrWithNothingLeft_data();
    void resumeAfterAnErrorOrWithNothingLeft();
    void ridesOutADeviceThatGoesAwayAndComesBack_data();
    void ridesOutADeviceThatGoesAwayAndComesBack();
    void goesOnWithATableOfAClearedPathOnly();
    void aSlowMovementIsNoStall();
    void aSuspensionIsNoStall_data();
    void aSuspensionIsNoStall();
    void aSuspensionDoesNotShortenTheWaitForADevice_data();
    void aSuspensionDoesNotShortenTheWaitForADevice();
    void aSuspensionWhileEndingKeepsTheCapturesOutcome_data();
    void aSuspensionWhileEndingKeepsTheCapturesOutcome();
    void aDeviceBackButNotReadyIsNamed_data();
    void aDeviceBackButNotReadyIsNamed();
    void theLastLineAfterASignalSaysWhy_data();
    void theLastLineAfterASignalSaysWhy();
};

namespace {

// One run with all it needs, on one virtual clock. The order of the members is the order in which
// they are built: the port and the scheduler take the clock, the console takes the port, scheduler
// and prompts, and the run takes the console. They are destroyed in reverse, so the run goes
// first, while the objects it was given still exist. Destroying a bench in mid-run is also how the
// tests imitate a killed program.
struct RunBench {
    explicit RunBench(sim::DispenserOptions options = {}, EnduranceRun::Options run = {},
                      bool interactive = false)
        : port(clock, options) {
        // A quantity of 0 stands for 3 here, which gives the tests that set none a short run. A
        // test can therefore not ask for a quantity of 0 through this bench.
        run.quantity = run.quantity == 0 ? 3 : run.quantity;
        // Built in the body and not as an initializer because it needs the adjusted quantity. What
        // the run prints is added to output piece by piece, so a test sees line ends, carriage
        // returns and escape sequences just as they were written.
        endurance = std::make_unique<EnduranceRun>(
            console, prompts, scheduler, run,
            EnduranceRun::Output{[this](const QString& text) { output += text; }, interactive});
        // Notes the text of each frame the host sends. A frame is a start byte 02, the text, an
        // end byte and a check byte, so the text is what remains without the first byte and the
        // last two: 02 41 50 03 10 has 5 bytes, and mid(1, 2) gives "AP".
        port.model().setTrace(
            [this](Clock::Micros, bool fromHost, const QByteArray& bytes, const QString&) {
                // The size is tested before at(0), which must not be called on an empty array. The
                // single byte 05 the host sends after a frame is accepted fails the test as well
                // and is not taken for a command.
                if (fromHost && bytes.size() >= 3 && bytes.at(0) == 0x02) {
                    const QString text = QString::fromLatin1(bytes.mid(1, bytes.size() - 3));
                    // The AP status polls are left out: their number depends on timing, and with
                    // them the tests could not compare exact command lists. A command is listed
                    // when it is sent, whether or not the dispenser takes it.
                    if (text != QLatin1String("AP")) {
                        commands.append(text);
                    }
                }
            });
    }

    // Runs the timers until the run ends; its exit status, or -1 when it did not end in time.
    int runToTheEnd(Clock::Micros limit = 600s) {
        // The limit is virtual time counted from now, so ten minutes of a run cost only the time
        // to work through its timers. Whether the condition was met is not looked at here: a run
        // that did not end has no exit status and gives -1, which then fails the caller's
        // comparison.
        scheduler.runUntil([this] { return endurance->isFinished(); }, clock.monotonic() + limit);
        return endurance->exitStatus().value_or(-1);
    }

    // Empty parts are dropped, so the line end after the summary leaves no empty last element and
    // lines().last() is the last line printed. Blank lines in the output are lost for the same
    // reason.
    QStringList lines() const { return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    // Has to stay the first member: the scheduler and the port are built with this clock.
    VirtualClock clock;
    VirtualScheduler scheduler{clock};
    sim::SimulatedPort port;
    HeadlessPrompts prompts;
    // The simulated dispenser is there unless a test unplugs it.
    Console console{ConsoleSeams{port, clock, scheduler, prompts, {}, {}, [this](const QString&) {
                                     // Read anew at each call, so a test can take the device away
                                     // and bring it back in mid-run by changing the one flag.
                                     return !port.model().faults().unplugged;
                                 }}};
    QString output;
    // The commands the host sent, in order and without the AP polls. A test that makes the model
    // receive frames before the run starts clears this list first.
    QStringList commands;
    std::unique_ptr<EnduranceRun> endurance;
};

// Puts the cycle's commands one after the other, as often as asked; 0 times gives an empty list.
// For the capture row below, three times DC, RF, CP makes 9 commands.
QStringList repeated(const QStringList& cycle, int times) {
    QStringList all;
    for (int i = 0; i < times; ++i) {
        all += cycle;
    }
    return all;
}

// A missing file and an empty one both give an empty array. Tests for which the difference matters
// ask QFileInfo::exists as well.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// In capture mode a cycle is DC, RF and CP, and one more RF follows the last cycle, so 3 cycles
// send 3 x 3 + 1 = 10 commands. In out mode a cycle is the single FC0 and nothing follows it.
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

    // nullopt means the run has begun and now needs its timers; a status here would mean that it
    // ended inside start().
    QCOMPARE(bench.endurance->start(), std::nullopt);
    QCOMPARE(bench.runToTheEnd(), EnduranceRun::kPassed);
    QCOMPARE(bench.commands, commands);

    // One progress line a cycle, then the summary.
    const QStringList lines = bench.lines();
    // The line naming the port, one line for each cycle and the summary: 3 cycles give 5 lines.
    QCOMPARE(lines.size(), quantity + 2);
    QVERIFY(lines.first().startsWith(QStringLiteral("k7console: dispenser found on COM1")));
    // Only "%1" is replaced. The percent signs in "(0 %)" are followed by no digit, so arg()
    // leaves them as they are.
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("1/%1 cycles | errors: dispense 0 (0 %), "
                                                   "capture 0 (0 %) | last: dispense ")
                                        .arg(quantity)),
             qPrintable(lines.at(1)));
    // arg() replaces each place where "%1" stands, so one value fills all three: "all 3 cycles
    // done; 3/3 cycles".
    QVERIFY2(lines.last().startsWith(
                 QStringLiteral("k7console: all %1 cycles done; %1/%1 cycles").arg(quantity)),
             qPrintable(lines.last()));

    const QList<QByteArray> rows = readFile(options.csvPath).split('\n');
    // A capture-mode cycle makes two records, its dispense and its capture, and an out-mode cycle
    // makes one. Splitting at the line feed adds the header and an empty part after the last line
    // end: 3 capture cycles give 6 + 2 = 8 parts.
    const int records = captureMode ? 2 * quantity : quantity;
    QCOMPARE(rows.size(), records + 2);  // header, records, and nothing after the last CR LF
    QVERIFY(rows.first().startsWith("record,test,cycle,operation"));
    // The leading fields are the record, the test, the cycle, the operation, the command and the
    // result. All three numbers start at 1.
    QVERIFY(rows.at(1).startsWith(captureMode ? "1,1,1,dispense,DC,success,"
                                              : "1,1,1,dispense,FC0,success,"));
    // The log holds every exchange (Record Data on), from the detection on, as "Save to"
    // writes it.
    const QByteArray log = readFile(options.logPath);
    // The detection as bytes: the AP frame, the acknowledge 06, the host's 05, then the reply,
    // whose text 53 46 30 30 30 30 reads "SF0000".
    QVERIFY(
        log.startsWith("SD: 02 41 50 03 10 \r\nRD: 06\r\nSD: 05\r\nRD: 02 53 46 30 30 30 30 "
                       "03 14\r\n"));
    // One 05 for the detection and one for each command in the list, so the capture run of 3 gives
    // 1 + 10 = 11. The list has no AP in it, so status polls written to the log as well would make
    // this count too high.
    QCOMPARE(log.count("SD: 05"), 1 + commands.size());
    QVERIFY(!bench.console.port().isOpen());
}

// The texts are compared as one piece of the output, line ends included, which also fixes the
// order of the lines. The shares count tries and not the quantity: a jam on the first dispense is
// 1 of 1, or 100 %, while every second one failing stops the run at 1 of 2, or 50 %.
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
           "k7console: odd replies on the line: DC command: NAK instead of acknowledge (34 odd "
           "replies since connecting)\n"
           "k7console: the test did not start\n";
}

void EnduranceRunTest::stopsOnADispenserError() {
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(QString, told);
    // The jam and the failing dispenses are set before the bench is built, so they hold from the
    // first exchange. The refusals cannot be set here, because the detection has to succeed first.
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
            if (bench.console.readModel().polling()) {
                bench.port.model().faults().nakAll = true;
            }
        });
    }
    const std::optional<int> early = bench.endurance->start();
    // The run may end inside start(), as when the first dispense is refused, or later on a timer.
    // Both ways lead to the same comparison, so a row need not say which one it takes.
    const int ended = early ? *early : bench.runToTheEnd();
    QCOMPARE(ended, status);
    QVERIFY2(bench.output.contains(told), qPrintable(bench.output));
}

// The first column picks the fault or option to set. A value that contains "n81" or "x81" is
// itself used as the line settings, so a new row must not have these letters in a name meant for
// something else.
void EnduranceRunTest::cannotStart_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("told");
    // A run that could not connect says so in its metrics and JUnit report; one that could
    // not be run as written has none.
    QTest::addColumn<bool>("resultsWritten");
    QTest::newRow("no dispenser") << "no-answer"
                                  << "k7console: Caution: Card Dispenser not Detected / 1.Comm "
                                     "Port Setup Error / 2.No Power on Card Cispenser / "
                                     "3.Communication Line not Connected\n"
                                     "k7console: could not connect to the dispenser on COM1 "
                                     "(9600n81): no dispenser answered\n"
                                  << true;
    QTest::newRow("a dispenser that refuses every frame")
        << "nak"
        << "k7console: could not connect to the dispenser on COM1 (9600n81): the dispenser "
           "answered with NAK\n"
        << true;
    QTest::newRow("the wrong rate") << "19200n81"
                                    << "k7console: could not connect to the dispenser on COM1 "
                                       "(19200n81): no dispenser answered\n"
                                    << true;
    QTest::newRow("settings not usable")
        << "9600x81"
        << "k7console: the settings \"9600x81\" are not usable" << false;
    QTest::newRow("a rate the dialog does not offer")
        << "115200n81"
        << "k7console: the settings \"115200n81\" are not usable" << false;
    QTest::newRow("no COM9") << "com9"
                             << "Invalid Comm Port Setting" << true;
    QTest::newRow("folder missing") << "csv"
                                    << "k7console: cannot write " << false;
    // The test sets 40000 for this row, which is above the upper limit of 32767 named in the
    // message.
    QTest::newRow("quantity") << "quantity"
                              << "k7console: the quantity must be 1 to 32767" << false;
}

void EnduranceRunTest::cannotStart() {
    QFETCH(QString, what);
    QFETCH(QString, told);
    QFETCH(bool, resultsWritten);
    sim::DispenserOptions dispenser;
    dispenser.faults.noAnswer = what == QLatin1String("no-answer");
    dispenser.faults.nakAll = what == QLatin1String("nak");
    EnduranceRun::Options options;
    QTemporaryDir folder;
    // Both result files are asked for in every row. Otherwise a row that expects none would pass
    // merely because no path was given.
    options.metricsPath = folder.filePath(QStringLiteral("run.prom"));
    options.junitPath = folder.filePath(QStringLiteral("run.xml"));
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
    // Each of these cases is decided inside start(), so no timer has to run, and the same status
    // stands for a failed connection and for options that cannot be used.
    QCOMPARE(bench.endurance->start(), EnduranceRun::kSetupFailed);
    QVERIFY2(bench.output.contains(told), qPrintable(bench.output));
    // Whatever was tried on the line, no card may have been dispensed by a run that could not
    // start.
    QVERIFY(!bench.commands.contains(QStringLiteral("DC")));
    const QByteArray metrics = readFile(options.metricsPath);
    const QByteArray report = readFile(options.junitPath);
    QCOMPARE(QFileInfo::exists(options.metricsPath), resultsWritten);
    QCOMPARE(QFileInfo::exists(options.junitPath), resultsWritten);
    // A failed connection counts as one error in the report, not as a failed cycle, and both files
    // carry the reason. The port number is left out of the compared text because the row for COM9
    // passes here too.
    if (resultsWritten) {
        QVERIFY2(metrics.contains("state=\"failed\"} 1"), metrics.constData());
        QVERIFY2(metrics.contains("reason=\"could not connect to the dispenser on COM"),
                 metrics.constData());
        QVERIFY2(report.contains("errors=\"1\"") &&
                     report.contains("message=\"not finished: could not connect"),
                 report.constData());
    }
}

// Ctrl-C while a card is on its way to the door, or standing there between the steps: the
// card is captured before the run ends.
void EnduranceRunTest::interruptedWithACardOnItsWay_data() {
    QTest::addColumn<QString>("moment");
    QTest::addColumn<QStringList>("lastCycle");
    // Stop finds the card at the door and captures it.
    QTest::newRow("card moving") << "dispense" << QStringList{"DC", "RF", "CP"};
    QTest::newRow("card at the door") << "door" << QStringList{"DC", "RF", "CP"};
    // The capture under way ends first; Stop then finds the door empty and sends no second CP.
    QTest::newRow("capture under way") << "capture" << QStringList{"DC", "RF", "CP", "RF"};
}

// Stops the second cycle at one of three moments and checks that the card ends up captured and
// recorded. Both the commands from the last DC on and the model's own idea of where the card is
// are compared, so neither a missing nor a needless capture goes unnoticed.
void EnduranceRunTest::interruptedWithACardOnItsWay() {
    QFETCH(QString, moment);
    QFETCH(QStringList, lastCycle);
    QTemporaryDir folder;
    EnduranceRun::Options options;
    // Far more cycles than the test lets run, so that only the interrupt can end it.
    options.quantity = 100;
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    RunBench bench({}, options);
    QCOMPARE(bench.endurance->start(), std::nullopt);
    // The second cycle's dispense accepted; the card moves for 1.2 s, then waits at the door for
    // the capture step 3 s later.
    const QString command = moment == QLatin1String("capture") ? "CP" : "DC";
    QVERIFY(
        bench.scheduler.runUntil([&bench, &command] { return bench.commands.count(command) == 2; },
                                 bench.clock.monotonic() + 60s));
    // After 2.5 s the card has stopped, since it moves for 1.2 s, and the capture step 3 s later
    // has not begun. After 0.3 s the dispense or the capture named by the row is still moving.
    bench.scheduler.runFor(moment == QLatin1String("door") ? 2500ms : 300ms);
    // Proves that the run really stands at the moment the row names before it is interrupted. At
    // the door both flags are false: the dispense is over and the capture not yet sent.
    QCOMPARE(bench.console.readModel().dispensePending(), moment == QLatin1String("dispense"));
    QCOMPARE(bench.console.readModel().capturePending(), moment == QLatin1String("capture"));
    bench.endurance->interrupt();

    QCOMPARE(bench.runToTheEnd(30s), EnduranceRun::kInterrupted);
    // lastIndexOf finds the DC of the interrupted cycle, so the list holds that cycle's commands
    // and whatever the ending sent after them.
    QCOMPARE(bench.commands.mid(bench.commands.lastIndexOf(QStringLiteral("DC"))), lastCycle);
    QCOMPARE(bench.port.model().cardPlace(), sim::CardPlace::None);
    const QList<QByteArray> rows = readFile(options.csvPath).trimmed().split('\n');
    // The header and two records for each of the two cycles. trimmed() has removed the last line
    // end, so no empty part is counted here. The capture made while ending belongs to cycle 2 like
    // an ordinary one, which is why the summary says 2/100.
    QCOMPARE(rows.size(), 5);
    QVERIFY(rows.last().startsWith("4,1,2,capture,CP,success,"));
    QVERIFY(
        bench.output.contains(QStringLiteral("k7console: interrupted by Ctrl-C; 2/100 cycles")));
}

// The first interrupt would wait for the moving card to be captured; the second gives that up. No
// timer runs between the second call and the checks, so the run must be over and the port closed
// when interrupt() returns. The status stays that of the first interrupt, although the second one
// brings 143.
void EnduranceRunTest::secondInterruptEndsAtOnce() {
    RunBench bench;
    QCOMPARE(bench.endurance->start(), std::nullopt);
    bench.scheduler.runFor(300ms);
    QVERIFY(bench.console.readModel().dispensePending());
    bench.endurance->interrupt();
    bench.endurance->interrupt(143);
    QCOMPARE(bench.endurance->exitStatus(), EnduranceRun::kInterrupted);
    QVERIFY(!bench.console.port().isOpen());
}

// Closes the port under the running console, two seconds after the start. This run sets no time to
// wait for the device, so the loss ends it, with the same status as a connection that never came
// about.
void EnduranceRunTest::connectionLostMidRun() {
    RunBench bench;
    QCOMPARE(bench.endurance->start(), std::nullopt);
    bench.scheduler.runFor(2s);
    bench.port.close();
    QCOMPARE(bench.runToTheEnd(30s), EnduranceRun::kSetupFailed);
    // The window's prompt means nothing without the window; the run says what happened.
    QVERIFY2(!bench.output.contains(QStringLiteral("Caution: Setup Comm. Port first")),
             qPrintable(bench.output));
    QVERIFY(bench.output.contains(QStringLiteral("the connection to the dispenser was lost")));
}

void EnduranceRunTest::fileThatCannotBeWrittenAtTheEnd() {
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 1;
    options.mode = EnduranceRun::Mode::Out;
    options.metricsPath = folder.filePath(QStringLiteral("sub/run.prom"));
    // The folder must exist when the run starts, so that only its later removal makes the metrics
    // unwritable; a folder missing from the start would be refused by start().
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    RunBench bench({}, options);
    QCOMPARE(bench.endurance->start(), std::nullopt);
    // The folder goes away during the run. The metrics are no record: the run goes on, and
    // ends with status 2 because the file it leaves is not the run's.
    if (QSysInfo::kernelType() == QLatin1String("winnt")) {
        QSKIP("Windows removes no folder while the run holds the metrics' lock file open in it");
    }
    QVERIFY(QDir(folder.filePath(QStringLiteral("sub"))).removeRecursively());
    QCOMPARE(bench.runToTheEnd(), EnduranceRun::kSetupFailed);
    QVERIFY(bench.output.contains(QStringLiteral("k7console: cannot write ")));
    // The cycle itself counts as done, and the last line names the unwritten file after it. With a
    // quantity of 1 the wording is "the 1 cycle done" and not "all 1 cycles done".
    QVERIFY2(bench.lines().last().contains(QStringLiteral("the 1 cycle done; 1/1 cycle")) &&
                 bench.lines().last().contains(QStringLiteral("; not written: ")),
             qPrintable(bench.output));
}

void EnduranceRunTest::progressRedrawnInPlaceOnATerminal() {
    EnduranceRun::Options options;
    options.quantity = 2;
    // The third argument makes the bench tell the run that its output is a terminal; the other
    // tests leave it false and get whole lines.
    RunBench bench({}, options, true);
    QCOMPARE(bench.endurance->start(), std::nullopt);
    // The first cycle ends with its capture, a little over six seconds in.
    bench.scheduler.runFor(8s);
    // Redrawn once a second in place: a carriage return, the line, the rest of the line cleared.
    // Redrawn once a second in place: a carriage return, the line, the rest of the line
    // cleared; no new line until the run ends.
    QVERIFY(bench.output.count(QStringLiteral("\x1b[K")) >= 4);
    // The one line end so far belongs to the line naming the port. A line end written after each
    // redraw would scroll the terminal and raise this count.
    QCOMPARE(bench.output.count(QLatin1Char('\n')), 1);
    QVERIFY2(bench.output.contains(QStringLiteral("\r1/2 cycles | errors: dispense 0 (0 %), "
                                                  "capture 0 (0 %) | last: dispense ")),
             qPrintable(bench.output));
    QCOMPARE(bench.runToTheEnd(), EnduranceRun::kPassed);
    // The summary clears the progress line before it.
    QVERIFY(
        bench.output.contains(QStringLiteral("\r\x1b[Kk7console: all 2 cycles done; 2/2 cycles")));
    QVERIFY(bench.output.endsWith(QLatin1Char('\n')));
}

// Sends replies with a wrong check byte through the whole run. They are accepted, so the cycle
// passes, but they must be reported: on the last line but one, because the last line is kept for
// why the run ended.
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
    // Named before the last line, which says why the run ended.
    const QStringList lines = bench.lines();
    QVERIFY2(lines.at(lines.size() - 2)
                 .startsWith(QStringLiteral("k7console: odd replies on the line: AP reply: block "
                                            "check ")),
             qPrintable(bench.output));
    QVERIFY2(lines.last().startsWith(QStringLiteral("k7console: the 1 cycle done; 1/1 cycle")),
             qPrintable(bench.output));
}

// The settings are the rate, a letter for the parity, the data bits and the stop bits, written
// without gaps: "1200e72" is 1200, even, 7 and 2. The letter may be in either case. An empty list
// in the second column means that the text is refused, as for a leading zero or a trailing blank.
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
    const std::optional<QStringList> mapped = k7::lineSettings::combosFor(settings);
    // A refusal comes back as nullopt and is turned into an empty list for the comparison. The
    // test therefore does not tell a refusal from an accepted text with no entries.
    QCOMPARE(mapped.value_or(QStringList{}), combos);
}

// Reads the files from inside the signal that announces a record, the moment after which a kill
// must not lose that record.
void EnduranceRunTest::recordsReachTheirFilesAsTheyAreMade() {
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 3;
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    options.logPath = folder.filePath(QStringLiteral("run.log"));
    RunBench bench({}, options);
    // Whenever a record is made, the file on disk already holds it, and the log every line of
    // the monitor so far.
    int checked = 0;
    QCOMPARE(bench.endurance->start(), std::nullopt);
    // Qt calls slots in the order they were connected, so whatever was connected during start()
    // has done its work before this one looks at the files.
    QObject::connect(&bench.console.cycleRecords(), &CycleRecords::recordAdded, [&] {
        const QList<QByteArray> rows = readFile(options.csvPath).split('\n');
        // The records, the header and the empty part after the last line end. A failing check
        // inside this function returns from the function only, not from the test; it still marks
        // the test as failed and leaves the counter behind.
        QCOMPARE(rows.size(), bench.console.cycleRecords().size() + 2);
        QVERIFY(rows.last().isEmpty());
        QCOMPARE(QString::fromUtf8(readFile(options.logPath)), bench.console.monitor().text());
        ++checked;
    });
    QCOMPARE(bench.runToTheEnd(), EnduranceRun::kPassed);
    // Three cycles of two records each. Without this count the test would also pass if the signal
    // never came and nothing was compared.
    QCOMPARE(checked, 6);
    QCOMPARE(readFile(options.csvPath), bench.console.cycleRecords().toCsv());
}

namespace {

// The cycles of a table that ended with a successful capture, each as often as it did.
QMap<int, int> capturedCycles(const QByteArray& csv) {
    QMap<int, int> cycles;
    for (const QByteArray& row : csv.split('\n').mid(1)) {
        const QList<QByteArray> fields = row.split(',');
        // Captures of the test's cycles; a capture that cleared the card path has none.
        if (fields.size() == 10 && fields.at(3) == "capture" && fields.at(5) == "success" &&
            !fields.at(2).isEmpty()) {
            ++cycles[fields.at(2).toInt()];
        }
    }
    return cycles;
}

}  // namespace

// A run cut short (the program killed) at some point of a cycle, then run again with --resume:
// the cycles counted before stay, only the missing ones run, and none is counted twice.
void EnduranceRunTest::goesOnWithARunCutShort_data() {
    // Two cycles are complete at the cut, whatever else was under way, so 5 - 2 = 3 dispenses are
    // left to the second run. The cycle that was cut short is among these three and is run from
    // its beginning.
    QTest::addColumn<QString>("cutWhere");
    QTest::addColumn<int>("cyclesCounted");
    QTest::addColumn<int>("dispensesAfter");
    QTest::newRow("between cycles") << "between" << 2 << 3;
    QTest::newRow("during a dispense") << "dispense" << 2 << 3;
    QTest::newRow("during the capture step") << "capture-step" << 2 << 3;
    QTest::newRow("with a row cut short") << "torn-row" << 2 << 3;
    // Saved again by a spreadsheet or a script: LF line ends and a byte-order mark.
    QTest::newRow("re-saved by another program") << "re-saved" << 2 << 3;
}

void EnduranceRunTest::goesOnWithARunCutShort() {
    QFETCH(QString, cutWhere);
    QFETCH(int, cyclesCounted);
    QFETCH(int, dispensesAfter);
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 5;
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    options.logPath = folder.filePath(QStringLiteral("run.log"));
    options.junitPath = folder.filePath(QStringLiteral("run.xml"));
    {
        // The inner block is the first program's life: the bench is destroyed at its end without
        // an interrupt, so the run gets no chance to finish its card or write a summary.
        RunBench first({}, options);
        QCOMPARE(first.endurance->start(), std::nullopt);
        const auto counted = [&first] { return ConsoleInternals(first.console).state().AutoCount; };
        // Judges by the file on disk and not by the console's own count, because the file is what
        // the second run will have to go on with.
        const auto cycleDone = [&] {
            return capturedCycles(readFile(options.csvPath)).size() == cyclesCounted;
        };
        QVERIFY(first.scheduler.runUntil(cycleDone, first.clock.monotonic() + 120s));
        // Moves on into cycle 3: either until its dispense is under way or until the console's
        // count reaches 3 while the table still holds two captures, which is the capture step.
        // Without either, the cut falls between two cycles.
        if (cutWhere == QLatin1String("dispense")) {
            QVERIFY(first.scheduler.runUntil(
                [&] { return first.console.readModel().dispensePending(); },
                first.clock.monotonic() + 10s));
        } else if (cutWhere == QLatin1String("capture-step")) {
            QVERIFY(first.scheduler.runUntil([&] { return counted() == cyclesCounted + 1; },
                                             first.clock.monotonic() + 10s));
        }
        // The program ends here without a word: nothing more is written.
    }
    if (cutWhere == QLatin1String("torn-row")) {
        QFile table(options.csvPath);
        QVERIFY(table.open(QIODevice::Append));
        // Begins record 5, the one after the four of the first two cycles, and stops inside the
        // word "success" with no line end, as a write cut off by a kill would.
        table.write("5,1,3,dispense,DC,succ");
    } else if (cutWhere == QLatin1String("re-saved")) {
        // The whole file is read into memory before it is opened with Truncate further down; the
        // other way round there would be nothing left to read.
        QByteArray resaved = "\xEF\xBB\xBF" + readFile(options.csvPath);
        resaved.replace("\r\n", "\n");
        QFile table(options.csvPath);
        QVERIFY(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
        table.write(resaved);
    }
    // Taken after the table was damaged or re-saved, so it is what the second run finds on the
    // disk.
    const QByteArray before = readFile(options.csvPath);

    options.resume = true;
    RunBench second({}, options);
    QCOMPARE(second.endurance->start(), std::nullopt);
    QCOMPARE(second.runToTheEnd(), EnduranceRun::kPassed);
    QCOMPARE(second.commands.count(QStringLiteral("DC")), dispensesAfter);

    const QByteArray after = readFile(options.csvPath);
    // Everything up to the last line end has to survive byte for byte. Only the part after it, the
    // row cut short, may be dropped; in the other cases the whole file stays, with its byte-order
    // mark and its line ends if it was re-saved.
    const QByteArray kept =
        cutWhere == QLatin1String("torn-row") ? before.left(before.lastIndexOf('\n') + 1) : before;
    QVERIFY(after.startsWith(kept));
    // The dispense the dispenser had accepted when the program ended has its row.
    QCOMPARE(after.count(",dispense,DC,unknown,"), cutWhere == QLatin1String("dispense") ? 1 : 0);
    const QMap<int, int> cycles = capturedCycles(after);
    // The parentheses are needed because QCOMPARE is a macro: without them the commas between the
    // braces would split the list into several arguments.
    QCOMPARE(cycles.keys(), (QList<int>{1, 2, 3, 4, 5}));
    QCOMPARE(cycles.values(), (QList<int>{1, 1, 1, 1, 1}));
    // Record numbers go on from the earlier run's, and the test keeps its number.
    qint64 previous = 0;
    for (const QByteArray& row : after.trimmed().split('\n').mid(1)) {
        const QList<QByteArray> fields = row.split(',');
        // Each record number must be greater than the one before it, over the seam between the two
        // runs as well. Starting from 0 makes the first number at least 1.
        QVERIFY2(fields.at(0).toLongLong() > previous, row.constData());
        previous = fields.at(0).toLongLong();
        QCOMPARE(fields.at(1), QByteArray("1"));
    }
    QVERIFY2(second.lines().last().startsWith(
                 QStringLiteral("k7console: all 5 cycles done; 5/5 cycles | errors: dispense 0 "
                                "(0 %), capture 0 (0 %)")),
             qPrintable(second.output));
    // A try cut short that ran again is not a case of its own: the report is all green.
    const QByteArray report = readFile(options.junitPath);
    // Five cases for five cycles: the try that was cut short and run again adds neither a sixth
    // case nor an error.
    QVERIFY2(report.contains("tests=\"5\" failures=\"0\" errors=\"0\""), report.constData());
}

// The row numbers in the messages count the header as row 1, so a fault in the first record is
// told as row 2 and a fault after the two records of cycle one as row 4.
void EnduranceRunTest::refusesATableItCannotGoOn_data() {
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("told");
    QTest::newRow("not a cycle table")
        << QByteArray("name,value\r\nspeed,3\r\n")
        << "is not a cycle table of this console (its first line is not the header of a cycle "
           "table); it is left as it is";
    QTest::newRow("a row of something else")
        << (CycleRecords::csvHeader() + "1,1,1,dispense,DC,maybe,0.5,1500.000,0000,\r\n")
        << "is not a cycle table of this console (row 2: result \"maybe\" is none of success, "
           "error, unknown)";
    // The command gives the mode away: FC0 belongs to a run in out mode, while the test's options
    // keep capture mode.
    QTest::newRow("the other mode")
        << (CycleRecords::csvHeader() +
            "1,1,1,dispense,FC0,success,0.500,1500.000,0000,2026-01-15T10:00:00.500+01:00\r\n")
        << "holds a run in out mode, not in capture mode; it is left as it is";
    const QByteArray cycleOne =
        "1,1,1,dispense,DC,success,0.500,1500.000,0001,2026-01-15T10:00:00.500+01:00\r\n"
        "2,1,1,capture,CP,success,5.000,1300.000,0000,2026-01-15T10:00:05.000+01:00\r\n";
    QTest::newRow("a cycle out of order")
        << (CycleRecords::csvHeader() + cycleOne +
            "3,1,50,dispense,DC,success,9.500,1500.000,0001,2026-01-15T10:00:09.500+01:00\r\n")
        << "row 4: cycle 50 after cycle 1; the cycles are out of order; it is left as it is";
    QTest::newRow("a test number that changes")
        << (CycleRecords::csvHeader() + cycleOne +
            "3,2,2,dispense,DC,success,9.500,1500.000,0001,2026-01-15T10:00:09.500+01:00\r\n")
        << "row 4 is of test 2, the rows before it of test 1; it is left as it is";
    // Record 7 follows record 2. The other fields would fit the next cycle, so the gap in the
    // numbers is the only reason left to refuse the table.
    QTest::newRow("records not consecutive")
        << (CycleRecords::csvHeader() + cycleOne +
            "7,1,2,dispense,DC,success,9.500,1500.000,0001,2026-01-15T10:00:09.500+01:00\r\n")
        << "row 4 holds record 7 after record 2: the records are not consecutive";
}

void EnduranceRunTest::refusesATableItCannotGoOn() {
    QFETCH(QByteArray, table);
    QFETCH(QString, told);
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    options.resume = true;
    {
        // The inner block closes the file, and with it writes out what is still buffered, before
        // the run reads it.
        QFile file(options.csvPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(table);
    }
    RunBench bench({}, options);
    QCOMPARE(bench.endurance->start(), EnduranceRun::kSetupFailed);
    QVERIFY2(bench.output.contains(told), qPrintable(bench.output));
    // Refusing must leave the table exactly as it was, and it must come before any command but the
    // status poll is sent.
    QCOMPARE(readFile(options.csvPath), table);
    QVERIFY(bench.commands.isEmpty());
}

// A run ended without a word (a kill) while the dispenser moved a card: what it had accepted
// was kept beside the table, and the run that goes on gives it its row, the result unknown.
void EnduranceRunTest::aCommandAcceptedBeforeAKillHasItsRow_data() {
    // The journal is a table of the same form as the cycle table, kept beside it under the name
    // with ".accepted" added. The expected rows are compared right after the two records the table
    // already holds, so the first row added has number 3.
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("rowsAdded");
    QTest::addColumn<QString>("told");
    const QByteArray header = CycleRecords::csvHeader();
    const QByteArray secondDispense =
        "1,1,2,dispense,DC,unknown,9.500,0.000,,2026-01-15T10:00:09.500+01:00\r\n";
    // The command for cycle 2 has no counterpart in the table. It is added with the next free
    // number 3, not with the journal's own number 1, and keeps its time, 9.500; the row that marks
    // the resumption follows as record 4.
    QTest::newRow("accepted, no row yet")
        << (header + secondDispense) << int(EnduranceRun::kPassed)
        << QByteArray(
               "3,1,2,dispense,DC,unknown,9.500,0.000,,2026-01-15T10:00:09.500+01:00\r\n"
               "4,1,2,resumed,")
        << "a command the last run sent had no row in ";
    // The table already holds this capture as record 2, with the same cycle, command and time.
    // Nothing is added for it, and the resumption itself becomes record 3.
    QTest::newRow("its row reached the table first")
        << (header + "1,1,1,capture,CP,unknown,5.000,0.000,,2026-01-15T10:00:05.000+01:00\r\n")
        << int(EnduranceRun::kPassed) << QByteArray("3,1,2,resumed,") << "going on with ";
    // The first 30 characters end in "unknown,9.50", without the rest of the row or a line end.
    // Such a row is passed over and does not make the run refuse to go on.
    QTest::newRow("cut short in its write")
        << (header + secondDispense.left(30)) << int(EnduranceRun::kPassed)
        << QByteArray("3,1,2,resumed,") << "going on with ";
    QTest::newRow("not ours") << QByteArray("name,value\r\n") << int(EnduranceRun::kSetupFailed)
                              << QByteArray()
                              << "run.csv.accepted is not what this console keeps beside a cycle "
                                 "table (its first line is not the header of a cycle table); it "
                                 "is left as it is";
}

void EnduranceRunTest::aCommandAcceptedBeforeAKillHasItsRow() {
    QFETCH(QByteArray, journal);
    QFETCH(int, status);
    QFETCH(QByteArray, rowsAdded);
    QFETCH(QString, told);
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 2;
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    options.resume = true;
    const QString journalPath = options.csvPath + QStringLiteral(".accepted");
    const QByteArray table =
        CycleRecords::csvHeader() +
        "1,1,1,dispense,DC,success,0.500,1500.000,0001,2026-01-15T10:00:00.500+01:00\r\n"
        "2,1,1,capture,CP,success,5.000,1300.000,0000,2026-01-15T10:00:05.000+01:00\r\n";
    // Writes the table and the journal the same way. Each file is closed at the end of its pass,
    // so both are on the disk before the run is built.
    for (const auto& [path, content] :
         {std::pair{options.csvPath, table}, {journalPath, journal}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    RunBench bench({}, options);
    const std::optional<int> started = bench.endurance->start();
    const int ended = started ? *started : bench.runToTheEnd();
    QVERIFY2(bench.output.contains(told), qPrintable(bench.output));
    QCOMPARE(ended, status);
    const QByteArray after = readFile(options.csvPath);
    // Only the foreign journal ends here. It is not the console's to change, so the run has to
    // stop without touching it or the table.
    if (status != EnduranceRun::kPassed) {
        // Refused before any command; neither file is changed.
        QVERIFY(bench.commands.isEmpty());
        QCOMPARE(after, table);
        QCOMPARE(readFile(journalPath), journal);
        return;
    }
    QVERIFY2(after.startsWith(table + rowsAdded), after.constData());
    QCOMPARE(capturedCycles(after).keys(), (QList<int>{1, 2}));
    // The two cycles are complete and the only result left unknown is the one taken over from the
    // journal, so no row was added twice.
    QCOMPARE(after.count(",unknown,"), rowsAdded.count(",unknown,"));
    // Every row it held is in the table: it is gone.
    QVERIFY(!QFileInfo::exists(journalPath));
}

// A --junit, --metrics or --chart that names a file of another kind is refused before any
// command, whatever else the command line says; an earlier result of the same kind is replaced,
// and the temporary copies a killed run left of it are removed.
void EnduranceRunTest::aResultsFileReplacesOnlyAnEarlierResult_data() {
    // An empty text in the last column means that the file may be replaced; otherwise the run must
    // refuse it with this text. The sizes named in the messages are those of the contents given
    // here, 22 + 32 = 54 bytes for the foreign XML, so a changed content needs a changed message.
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("resume");
    QTest::addColumn<QString>("told");
    const QByteArray table =
        CycleRecords::csvHeader() +
        "1,1,1,dispense,DC,success,0.500,1500.000,0001,2026-01-15T10:00:00.500+01:00\r\n";
    QTest::newRow("a cycle table as the JUnit report")
        << "junit" << table << false
        << "lastnight.csv holds a cycle table of 1 record, not a JUnit report of this console: "
           "name another file, or move it away; it is left as it is";
    QTest::newRow("with --resume too")
        << "junit" << table << true << "holds a cycle table of 1 record, not a JUnit report";
    QTest::newRow("another program's XML as the JUnit report")
        << "junit" << QByteArray("<?xml version=\"1.0\"?>\n<testsuites name=\"unit tests\"/>\n")
        << false << "holds 54 bytes of something else, not a JUnit report";
    QTest::newRow("a JUnit report as the metrics")
        << "metrics"
        << QByteArray("<?xml version=\"1.0\"?>\n<testsuites name=\"k7 endurance COM1 out\"/>\n")
        << false << "holds a JUnit report, not a metrics file of this console";
    QTest::newRow("other figures as the metrics")
        << "metrics" << QByteArray("# HELP node_load1 Load.\nnode_load1 0.5\n") << false
        << "holds 39 bytes of something else, not a metrics file";
    QTest::newRow("a picture as the chart")
        << "chart" << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n") << false
        << "holds 42 bytes of something else, not a chart of this console";
    // What tells this report from the foreign one above is the name of its test suites, which
    // begins with "k7 endurance"; both are XML with the same root element.
    QTest::newRow("an earlier JUnit report")
        << "junit"
        << QByteArray(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"k7 endurance "
               "COM1 out\" tests=\"1\"/>\n")
        << false << QString();
    QTest::newRow("earlier metrics") << "metrics"
                                     << QByteArray(
                                            "# HELP k7_endurance_cycles_total Cycles.\n"
                                            "k7_endurance_cycles_total{port=\"COM1\"} 3\n")
                                     << false << QString();
    QTest::newRow("an empty file") << "metrics" << QByteArray() << false << QString();
}

void EnduranceRunTest::aResultsFileReplacesOnlyAnEarlierResult() {
    QFETCH(QString, option);
    QFETCH(QByteArray, content);
    QFETCH(bool, resume);
    QFETCH(QString, told);
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 1;
    options.mode = EnduranceRun::Mode::Out;
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    options.resume = resume;
    const QString path = folder.filePath(QStringLiteral("lastnight.csv"));
    (option == QLatin1String("junit")     ? options.junitPath
     : option == QLatin1String("metrics") ? options.metricsPath
                                          : options.chartPath) = path;
    if (option == QLatin1String("chart")) {
        options.chartPath = folder.filePath(QStringLiteral("lastnight.svg"));
    }
    const QString named = option == QLatin1String("chart") ? options.chartPath : path;
    // The name follows the pattern of a temporary copy: a dot, the name of the result file,
    // ".k7new-" and six characters. The leading dot makes the file hidden on Unix.
    const QString staleCopy =
        folder.filePath(QStringLiteral(".%1.k7new-a1B2c3").arg(QFileInfo(named).fileName()));
    for (const QString& file : {named, staleCopy}) {
        QFile made(file);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.write(content);
    }
    RunBench bench({}, options);
    if (!told.isEmpty()) {
        // Refused as wrong usage and not as a failed setup. Beyond the file itself, the temporary
        // copy must be left alone and the cycle table not yet created, since nothing may be
        // changed by a command line that is turned down.
        QCOMPARE(bench.endurance->start(), std::optional<int>(EnduranceRun::kUsage));
        QVERIFY2(bench.output.contains(told), qPrintable(bench.output));
        QVERIFY(bench.commands.isEmpty());
        QCOMPARE(readFile(named), content);
        QVERIFY(QFileInfo::exists(staleCopy));
        QVERIFY(!QFileInfo::exists(options.csvPath));
        return;
    }
    QCOMPARE(bench.endurance->start(), std::nullopt);
    QCOMPARE(bench.runToTheEnd(), EnduranceRun::kPassed);
    // The earlier content is gone and something of this console's is in its place. For the empty
    // file the first check means that anything was written at all.
    QVERIFY(readFile(named) != content);
    QVERIFY(readFile(named).contains("k7"));
    // The copy a killed run left is gone, and so is the lock: only the run's files are left.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QFileInfo(named).fileName(), QStringLiteral("run.csv")}));
}

// A dispenser that falls silent, or answers every poll but never ends its movement, at some
// point of a cycle: the run ends within the stall limit and one step, says why, and keeps its
// records.
void EnduranceRunTest::endsARunThatStalls_data() {
    // The status tells the two faults apart: silence ends the run like a lost connection, a
    // movement that never ends like an error of the dispenser. The text also names what the run
    // was waiting for, which depends on the moment at which the fault set in.
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("told");
    QTest::newRow("silent during a dispense")
        << "dispense"
        << "no-answer" << EnduranceRun::kSetupFailed
        << "stalled: nothing counted for 10 seconds while waiting for the dispense (DC) to end; "
           "meanwhile ";
    QTest::newRow("silent in the capture step")
        << "capture-step"
        << "no-answer" << EnduranceRun::kSetupFailed
        << "stalled: nothing counted for 10 seconds while running the capture step (RF, then CP "
           "for the card at the door); meanwhile ";
    QTest::newRow("silent between cycles")
        << "between"
        << "no-answer" << EnduranceRun::kSetupFailed
        << "stalled: nothing counted for 10 seconds while sending the next dispense (DC); "
           "meanwhile ";
    QTest::newRow("a dispense that never ends")
        << "dispense"
        << "stuck" << EnduranceRun::kStoppedOnError
        << "stalled: nothing counted for 10 seconds while waiting for the dispense (DC) to end; "
           "meanwhile ";
    QTest::newRow("a capture that never ends")
        << "capture-step"
        << "stuck" << EnduranceRun::kStoppedOnError
        << "stalled: nothing counted for 10 seconds while waiting for the capture (CP) to end; "
           "meanwhile ";
}

void EnduranceRunTest::endsARunThatStalls() {
    QFETCH(QString, when);
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(QString, told);
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 5;
    options.stallTimeoutSeconds = 10;
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    RunBench bench({}, options);
    Clock::Micros lastCounted{0};
    // Connected before the start, so that the time of each record is noted and the length of the
    // stall can be measured from the last one.
    QObject::connect(&bench.console.cycleRecords(), &CycleRecords::recordAdded,
                     [&] { lastCounted = bench.clock.monotonic(); });
    QCOMPARE(bench.endurance->start(), std::nullopt);
    // Two records mean that the first cycle is complete. The fault then sets in during the second
    // cycle, or before it for the row "between", where no further waiting is done.
    QVERIFY(bench.scheduler.runUntil([&] { return bench.console.cycleRecords().size() == 2; },
                                     bench.clock.monotonic() + 60s));
    // A reference to the live state, not a copy, so the conditions below see it change while the
    // timers run.
    const MainWindowState& state = ConsoleInternals(bench.console).state();
    if (when == QLatin1String("dispense")) {
        QVERIFY(bench.scheduler.runUntil([&] { return state.DispensePending; },
                                         bench.clock.monotonic() + 10s));
    } else if (when == QLatin1String("capture-step")) {
        // The console's count reaches 2 once the second dispense has been counted, and the capture
        // step of that cycle comes next.
        QVERIFY(bench.scheduler.runUntil([&] { return state.AutoCount == 2; },
                                         bench.clock.monotonic() + 10s));
    }
    if (fault == QLatin1String("stuck")) {
        bench.port.model().faults().stuck = true;
    } else {
        bench.port.model().faults().noAnswer = true;
    }

    QCOMPARE(bench.runToTheEnd(120s), status);
    // The limit of 10 seconds with 3 seconds on top for the step under way and the ending. The
    // failure message gives the measured time in microseconds.
    QVERIFY2(bench.clock.monotonic() - lastCounted <= 13s,
             qPrintable(QString::number((bench.clock.monotonic() - lastCounted).count())));
    QVERIFY2(bench.output.contains(told), qPrintable(bench.output));
    const QString line = bench.lines().last();
    // The two faults leave different traces. A stuck dispenser still answers, so status replies
    // are counted, among them those that showed a movement; a silent one leaves only commands
    // without an answer.
    if (fault == QLatin1String("stuck")) {
        QVERIFY2(line.contains(QRegularExpression(QStringLiteral(
                     "meanwhile \\d+ status replies, \\d+ with a movement under way; "
                     "last status AP 0[84]"))),
                 qPrintable(line));
    } else {
        QVERIFY2(line.contains(QRegularExpression(
                     QStringLiteral("meanwhile \\d+ commands met silence.*; last status AP 0"))),
                 qPrintable(line));
    }
    // What was counted before the stall is in the table.
    QCOMPARE(readFile(options.csvPath).count('\n'),
             static_cast<qsizetype>(bench.console.cycleRecords().size() + 1));
    QVERIFY(bench.console.cycleRecords().size() >= 2);
    QVERIFY(!bench.console.port().isOpen());
}

namespace {

// Leaves a card standing at the door, or in the path, as a run killed mid-cycle would.
void leaveACard(sim::DispenserModel& model, VirtualClock& clock, const QByteArray& command) {
    model.receive(buildCommandFrame(command), clock.monotonic());
    clock.advance(100ms);
    model.receive(QByteArray(1, '\x05'), clock.monotonic());
    clock.advance(10s);
    model.advanceTo(clock.monotonic());
    model.dropOutput();
}

// The records of a table without the header and without the empty part after the last line end.
// Each row keeps its carriage return. A missing file gives an empty list, so at(0) on the result
// needs a file with records.
QList<QByteArray> csvRows(const QString& path) {
    QList<QByteArray> rows = readFile(path).split('\n');
    rows.removeAll(QByteArray());
    return rows.mid(1);
}

}  // namespace

// A table or log that holds records already is refused without --resume or --overwrite,
// before any port is opened; with --overwrite it is started over, but only once the
// dispenser has been found: a run that never starts leaves it as it was.
void EnduranceRunTest::existingRecordsNeedResumeOrOverwrite_data() {
    // The refusals without an option are wrong usage, and they tell what the file holds: 2 records
    // with 1 cycle done, or 16 bytes, the two lines of 8 in the log below.
    QTest::addColumn<QString>("existing");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<bool>("dispenserAnswers");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("told");
    QTest::newRow("a table, no option")
        << "csv" << false << true << int(EnduranceRun::kUsage)
        << "run.csv holds 2 records of a run in capture mode, 1 cycle done already: add "
           "--resume to go on with that run, or --overwrite to start over; it is left as it is";
    QTest::newRow("a log, no option") << "log" << false << true << int(EnduranceRun::kUsage)
                                      << "run.log holds 16 bytes already: add --resume";
    QTest::newRow("a table, --overwrite, no dispenser")
        << "csv" << true << false << int(EnduranceRun::kSetupFailed) << "no dispenser answered";
    QTest::newRow("a table, --overwrite")
        << "csv" << true << true << int(EnduranceRun::kPassed) << "all 2 cycles done";
}

void EnduranceRunTest::existingRecordsNeedResumeOrOverwrite() {
    QFETCH(QString, existing);
    QFETCH(bool, overwrite);
    QFETCH(bool, dispenserAnswers);
    QFETCH(int, status);
    QFETCH(QString, told);
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 2;
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    options.logPath = folder.filePath(QStringLiteral("run.log"));
    options.overwrite = overwrite;
    const QByteArray table =
        CycleRecords::csvHeader() +
        "1,1,1,dispense,DC,success,0.500,1500.000,0001,2026-01-15T10:00:00.500+01:00\r\n"
        "2,1,1,capture,CP,success,5.000,1300.000,0000,2026-01-15T10:00:05.000+01:00\r\n";
    const QByteArray log = "SD: 05\r\nRD: 06\r\n";
    // Only one of the two files is made beforehand; the other one is named in the options and
    // serves to show whether the run creates it.
    const QString path = existing == QLatin1String("csv") ? options.csvPath : options.logPath;
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(existing == QLatin1String("csv") ? table : log);
    }
    const QByteArray before = readFile(path);
    sim::DispenserOptions dispenser;
    // With --overwrite and no answer the run gets as far as the detection. That is the case in
    // which starting the table over too early would destroy the records.
    dispenser.faults.noAnswer = !dispenserAnswers;
    RunBench bench(dispenser, options);
    const std::optional<int> early = bench.endurance->start();
    const int ended = early ? *early : bench.runToTheEnd();
    QCOMPARE(ended, status);
    QVERIFY2(bench.output.contains(told), qPrintable(bench.output));
    if (status == EnduranceRun::kPassed) {
        // Only a row with a table gets here. The numbering starts again at 1, and two cycles of
        // two records make 4 rows; had the old rows been kept there would be 6.
        QVERIFY(readFile(path).startsWith(CycleRecords::csvHeader() + "1,1,1,dispense,DC,"));
        QCOMPARE(csvRows(path).size(), 4);
    } else {
        QCOMPARE(readFile(path), before);
        QVERIFY(!bench.commands.contains(QStringLiteral("DC")));
        // The file the run would have made beside it is not left behind.
        const QString other = existing == QLatin1String("csv") ? options.logPath : options.csvPath;
        // Also holds where --overwrite was given and the dispenser did not answer: a file that did
        // not exist before is not left behind by a run that never began.
        QVERIFY(!QFileInfo::exists(other));
    }
}

// A card left in the path or at the door by a run that was cut short is cleared the way the
// run goes on, before its first cycle; what cannot be cleared by the console is told.
void EnduranceRunTest::clearsTheCardPathBeforeTheFirstCycle_data() {
    // Only the beginning of the command list is compared. The clearing comes first, CP in capture
    // mode and FC0 in out mode, and the cycles follow; for out mode the three FC0 are one clearing
    // and two cycles.
    QTest::addColumn<bool>("captureMode");
    QTest::addColumn<QString>("left");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QStringList>("firstCommands");
    QTest::newRow("capture, a card at the door")
        << true << "door" << int(EnduranceRun::kPassed)
        << "a card was left in the path (status 0001; Status: "
        << QStringList{"CP", "DC", "RF", "CP", "DC"};
    QTest::newRow("capture, a card at sensor 1")
        << true << "path" << int(EnduranceRun::kPassed) << "capturing it before the first cycle"
        << QStringList{"CP", "DC"};
    QTest::newRow("out, a card at the door")
        << false << "door" << int(EnduranceRun::kPassed) << "sending out it before the first cycle"
        << QStringList{"FC0", "FC0", "FC0"};
    // An empty list compares nothing, so for the two rows that stop here the check that no DC was
    // sent does the work. Refilling or emptying needs a person, so these runs end instead of
    // clearing anything.
    QTest::newRow("an empty stacker")
        << true << "empty" << int(EnduranceRun::kStoppedOnError)
        << "the stacker is empty: refill it, then go on with --resume (status 0018"
        << QStringList{};
    QTest::newRow("a full bin") << true << "bin-full" << int(EnduranceRun::kStoppedOnError)
                                << "the error-card bin is full: empty it, then go on with "
                                   "--resume (status 1000"
                                << QStringList{};
}

void EnduranceRunTest::clearsTheCardPathBeforeTheFirstCycle() {
    QFETCH(bool, captureMode);
    QFETCH(QString, left);
    QFETCH(int, status);
    QFETCH(QString, told);
    QFETCH(QStringList, firstCommands);
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 2;
    options.mode = captureMode ? EnduranceRun::Mode::Capture : EnduranceRun::Mode::Out;
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    sim::DispenserOptions dispenser;
    if (left == QLatin1String("empty")) {
        dispenser.cards = 0;
    } else if (left == QLatin1String("bin-full")) {
        dispenser.faults.binFull = true;
    }
    RunBench bench(dispenser, options);
    sim::DispenserModel& model = bench.port.model();
    if (left == QLatin1String("door")) {
        // DC brings the card to the door and FC7 leaves it at sensor 1, the two places named by
        // the rows. This has to wait until the bench exists, because the card is put into its
        // model.
        leaveACard(model, bench.clock, "DC");
    } else if (left == QLatin1String("path")) {
        leaveACard(model, bench.clock, "FC7");
    }
    // Drops what leaving the card added, so the list starts with the run's own first command. The
    // bin is read afterwards, so that only cards captured by the run are counted.
    bench.commands.clear();
    const int binBefore = model.binCards();
    const std::optional<int> early = bench.endurance->start();
    const int ended = early ? *early : bench.runToTheEnd();
    QVERIFY2(ended == status, qPrintable(bench.output));
    QVERIFY2(bench.output.contains(told), qPrintable(bench.output));
    QCOMPARE(bench.commands.mid(0, firstCommands.size()), firstCommands);
    if (status != EnduranceRun::kPassed) {
        QVERIFY(!bench.commands.contains(QStringLiteral("DC")));
        return;
    }
    // The card cleared is recorded, outside the cycles; the cycles are counted as ever.
    const QList<QByteArray> rows = csvRows(options.csvPath);
    // The recovery row has no test but names the cycle it comes before, 1. The row of the clearing
    // command has neither, which keeps it out of the count of cycles.
    QVERIFY2(rows.at(0).startsWith("1,,1,recovery,,,"), rows.at(0).constData());
    QVERIFY2(rows.at(1).startsWith(captureMode ? "2,,,capture,CP,success,"
                                               : "2,,,dispense,FC0,success,"),
             rows.at(1).constData());
    // Two rows for the clearing and then the cycles: 2 + 4 = 6 in capture mode with two records a
    // cycle, 2 + 2 = 4 in out mode with one.
    QCOMPARE(rows.size(), 2 + (captureMode ? 4 : 2));
    // In capture mode the card left behind and those of the two cycles go to the bin, 1 + 2 = 3.
    // In out mode the bin stays as it was.
    QCOMPARE(model.binCards() - binBefore, captureMode ? 3 : 0);
    QCOMPARE(model.cardPlace(), sim::CardPlace::None);
}

// Ctrl-C or SIGTERM ends the run within Stop's status read and an exchange's time, whatever
// the dispenser does; a command the dispenser accepted keeps its row.
void EnduranceRunTest::aSignalEndsTheRunPromptly_data() {
    // The empty name sets no fault: the healthy dispenser has to meet the same time limit as the
    // failing ones.
    QTest::addColumn<QString>("fault");
    QTest::newRow("silent") << "no-answer";
    QTest::newRow("NAK") << "nak";
    QTest::newRow("answers not understood") << "bad-header";
    QTest::newRow("a movement that never ends") << "stuck";
    QTest::newRow("healthy") << "";
}

void EnduranceRunTest::aSignalEndsTheRunPromptly() {
    QFETCH(QString, fault);
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 5;
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    RunBench bench({}, options);
    QCOMPARE(bench.endurance->start(), std::nullopt);
    // The first cycle is completed, then the second dispense started, so the fault always meets an
    // accepted command whose end is still awaited.
    QVERIFY(bench.scheduler.runUntil([&] { return bench.console.cycleRecords().size() == 2; },
                                     bench.clock.monotonic() + 60s));
    QVERIFY(bench.scheduler.runUntil([&] { return bench.console.readModel().dispensePending(); },
                                     bench.clock.monotonic() + 10s));
    sim::DispenserFaults& faults = bench.port.model().faults();
    // Each flag is set from its own comparison, so at most one is true, and none for the healthy
    // row.
    faults.noAnswer = fault == QLatin1String("no-answer");
    faults.nakAll = fault == QLatin1String("nak");
    faults.badHeader = fault == QLatin1String("bad-header");
    faults.stuck = fault == QLatin1String("stuck");
    bench.scheduler.runFor(20s);
    // The fault alone must not have ended the run after 20 seconds, or the signal would have
    // nothing to end and the time measured below would mean nothing. The quantity of 5 keeps the
    // healthy run busy for that long too.
    QVERIFY(!bench.endurance->isFinished());
    const Clock::Micros signalledAt = bench.clock.monotonic();
    bench.endurance->interrupt(EnduranceRun::kTerminated);
    QCOMPARE(bench.runToTheEnd(30s), EnduranceRun::kTerminated);
    QVERIFY2(bench.clock.monotonic() - signalledAt <= 9s,
             qPrintable(QString::number((bench.clock.monotonic() - signalledAt).count())));
    // The line end in front makes sure that the message begins a line and was not appended to
    // another one.
    QVERIFY2(bench.output.contains(QStringLiteral("\nk7console: terminated by SIGTERM; ")),
             qPrintable(bench.output));
    // Each dispense and capture the dispenser acknowledged has its row.
    const QList<QByteArray> rows = csvRows(options.csvPath);
    const qsizetype acknowledged = bench.console.diagnostics().activity().acknowledged;
    QVERIFY(acknowledged > 0);
    for (const QByteArray& row : rows) {
        QVERIFY2(row.contains(",success,") || row.contains(",error,") || row.contains(",unknown,"),
                 row.constData());
    }
    // A movement that never ends has no outcome to report, so the last row, that of the command
    // under way, must say unknown and not be left out.
    if (fault == QLatin1String("stuck")) {
        QVERIFY2(rows.last().contains(",unknown,"), rows.last().constData());
    }
}

// A signal that arrived before the run began is asked for by start() itself, which then returns
// that signal's status. No command is sent and the table is not created, so the same command line
// can be used again without --resume or --overwrite.
void EnduranceRunTest::aSignalBeforeTheFirstCommandSendsNothing() {
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    RunBench bench({}, options);
    bench.endurance->setPendingInterrupt([] { return EnduranceRun::kTerminated; });
    QCOMPARE(bench.endurance->start(), EnduranceRun::kTerminated);
    QVERIFY(bench.commands.isEmpty());
    QVERIFY(!QFileInfo::exists(options.csvPath));
}

// In capture mode a cycle is done when its capture is: the progress, the metrics and the
// estimate do not count it while its card is still at the door.
void EnduranceRunTest::aCaptureModeCycleCountsWhenItsCaptureEnds() {
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 3;
    options.metricsPath = folder.filePath(QStringLiteral("run.prom"));
    RunBench bench({}, options);
    QCOMPARE(bench.endurance->start(), std::nullopt);
    // One record is the dispense alone. Its card has still to be captured, so nothing is done yet,
    // and without a completed cycle there is no estimate either.
    QVERIFY(bench.scheduler.runUntil([&] { return bench.console.cycleRecords().size() == 1; },
                                     bench.clock.monotonic() + 60s));
    QCOMPARE(bench.endurance->progress().done, 0);
    QVERIFY(!bench.endurance->progress().remaining.has_value());
    QVERIFY(bench.scheduler.runUntil([&] { return bench.console.cycleRecords().size() == 2; },
                                     bench.clock.monotonic() + 60s));
    QCOMPARE(bench.endurance->progress().done, 1);
    // Gives the run the time to write the metrics again after the cycle was counted; they are not
    // compared at the very moment of the record.
    bench.scheduler.runFor(1500ms);
    QVERIFY(readFile(options.metricsPath).contains("k7_endurance_cycles_total{"));
    QVERIFY(readFile(options.metricsPath).contains("} 1\n"));
    // The estimate is the cycle's period, start to start with the pause, times the cycles left.
    const Clock::Micros first = bench.endurance->progress().remaining.value_or(Clock::Micros(0));
    QCOMPARE(bench.runToTheEnd(), EnduranceRun::kPassed);
    const Clock::Micros took = bench.clock.monotonic();
    // With 1 of 3 cycles done the estimate should be near two thirds of the whole run, and half of
    // it is the bound. An estimate that left out the pause between the cycles would come out
    // lower.
    QVERIFY2(first > took / 2,
             qPrintable(QStringLiteral("%1 of %2").arg(first.count()).arg(took.count())));
}

// Going on with a run that stopped on an error completes it and ends well; the error stays in
// the table and in the report. Going on with a run that has all its cycles says so.
void EnduranceRunTest::resumeAfterAnErrorOrWithNothingLeft_data() {
    QTest::addColumn<int>("quantity");
    QTest::addColumn<int>("dispensesAfter");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QByteArray>("reported");
    // Every second dispense fails in the first run, so cycle 1 is done and cycle 2 stopped it.
    // Going on to 3 needs the dispenses of cycles 2 and 3, and the failed try stays in the report
    // as "attempt 1".
    QTest::newRow("after an error") << 3 << 2 << "k7console: all 3 cycles done; 3/3 cycles"
                                    << QByteArray("name=\"cycle 2 (attempt 1)\"");
    // The quantity is lowered to 1, which the first run has reached already. No dispense is sent,
    // and the report still gets the quantity of this run.
    QTest::newRow("nothing left") << 1 << 0 << "k7console: nothing was left to run; 1/1 cycle"
                                  << QByteArray("<property name=\"quantity\" value=\"1\"/>");
}

void EnduranceRunTest::resumeAfterAnErrorOrWithNothingLeft() {
    QFETCH(int, quantity);
    QFETCH(int, dispensesAfter);
    QFETCH(QString, told);
    QFETCH(QByteArray, reported);
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 3;
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    options.junitPath = folder.filePath(QStringLiteral("run.xml"));
    {
        // The failing dispenser exists only in this block. The second bench has one without
        // faults, as after a repair, and finds only the files of the first.
        sim::DispenserOptions failing;
        failing.faults.failEvery = 2;
        RunBench first(failing, options);
        QCOMPARE(first.endurance->start(), std::nullopt);
        QCOMPARE(first.runToTheEnd(), EnduranceRun::kStoppedOnError);
    }
    options.resume = true;
    options.quantity = quantity;
    RunBench second({}, options);
    // With nothing left to run the run may end inside start(); otherwise the timers have to take
    // it to the end. Both have to pass.
    const std::optional<int> early = second.endurance->start();
    QCOMPARE(early ? *early : second.runToTheEnd(), EnduranceRun::kPassed);
    QCOMPARE(second.commands.count(QStringLiteral("DC")), dispensesAfter);
    QVERIFY2(second.output.contains(told), qPrintable(second.output));
    const QByteArray report = readFile(options.junitPath);
    QVERIFY2(report.contains(reported), report.constData());
    if (dispensesAfter > 0) {
        QVERIFY(readFile(options.csvPath).contains(",resumed,"));
        QCOMPARE(capturedCycles(readFile(options.csvPath)).keys(), (QList<int>{1, 2, 3}));
    }
}

// A device that goes away mid-run and comes back within --reconnect: the run reconnects,
// clears the card path and goes on; the cycle cut short runs again and is counted once. One
// that stays away ends the run as a lost connection.
void EnduranceRunTest::ridesOutADeviceThatGoesAwayAndComesBack_data() {
    // The wait for the device is set to 10 seconds below, so an absence of 3 seconds is ridden out
    // and one of 60 is not.
    QTest::addColumn<QString>("when");
    QTest::addColumn<int>("awayFor");
    QTest::addColumn<int>("status");
    QTest::newRow("during a dispense") << "dispense" << 3 << int(EnduranceRun::kPassed);
    QTest::newRow("during a capture") << "capture" << 3 << int(EnduranceRun::kPassed);
    QTest::newRow("for good") << "dispense" << 60 << int(EnduranceRun::kSetupFailed);
}

void EnduranceRunTest::ridesOutADeviceThatGoesAwayAndComesBack() {
    QFETCH(QString, when);
    QFETCH(int, awayFor);
    QFETCH(int, status);
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 3;
    options.reconnectSeconds = 10;
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    options.junitPath = folder.filePath(QStringLiteral("run.xml"));
    options.metricsPath = folder.filePath(QStringLiteral("run.prom"));
    RunBench bench({}, options);
    sim::DispenserModel& model = bench.port.model();
    QCOMPARE(bench.endurance->start(), std::nullopt);
    // The first cycle is complete before the device goes, so the cut always falls into the second
    // one and the test can tell whether the first is counted again.
    QVERIFY(bench.scheduler.runUntil([&] { return bench.console.cycleRecords().size() == 2; },
                                     bench.clock.monotonic() + 60s));
    const MainWindowState& state = ConsoleInternals(bench.console).state();
    QVERIFY(bench.scheduler.runUntil(
        [&] {
            return when == QLatin1String("dispense") ? state.DispensePending : state.CapturePending;
        },
        bench.clock.monotonic() + 20s));
    model.faults().unplugged = true;
    // The timers keep running while the device is away, unlike with clock.advance(), so the run
    // notices the loss and looks for the device. In the row "for good" it has ended by the time
    // the device is back.
    bench.scheduler.runFor(std::chrono::seconds(awayFor));
    model.faults().unplugged = false;
    const int ended = bench.runToTheEnd(120s);
    QVERIFY2(ended == status, qPrintable(bench.output));
    const QByteArray table = readFile(options.csvPath);
    // The loss gets its own row in both outcomes; the row for the return is expected only of a run
    // that went on.
    QVERIFY(table.contains(",device-lost,"));
    if (status == EnduranceRun::kPassed) {
        QVERIFY2(bench.output.contains(QStringLiteral("is back after")), qPrintable(bench.output));
        QVERIFY(table.contains(",device-back,"));
        const QMap<int, int> cycles = capturedCycles(table);
        QVERIFY2(cycles.keys() == (QList<int>{1, 2, 3}), table.constData());
        // Each cycle has one successful capture, although the second one was begun twice. The
        // report agrees: 3 tests without an error, and the reconnection only as a property.
        QCOMPARE(cycles.values(), (QList<int>{1, 1, 1}));
        QVERIFY2(
            bench.lines().last().startsWith(QStringLiteral("k7console: all 3 cycles done; 3/3")),
            qPrintable(bench.output));
        QCOMPARE(model.cardPlace(), sim::CardPlace::None);
        QVERIFY(
            readFile(options.junitPath).contains("<property name=\"reconnects\" value=\"1\"/>"));
        QVERIFY(readFile(options.junitPath).contains("tests=\"3\" failures=\"0\" errors=\"0\""));
        QVERIFY(QString::fromUtf8(readFile(options.metricsPath))
                    .contains(QRegularExpression(
                        QStringLiteral("\nk7_endurance_reconnects_total\\{[^}]*\\} 1\n"))));
    } else {
        QVERIFY2(
            bench.lines().last().contains(QStringLiteral("did not come back within 10 seconds")),
            qPrintable(bench.output));
    }
}

// A run that only cleared the card path (its rows have no test) and ended before its first
// cycle, gone on with: the records go on with their numbering.
void EnduranceRunTest::goesOnWithATableOfAClearedPathOnly() {
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 1;
    options.resume = true;
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    {
        QFile file(options.csvPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The table of a run that cleared a card and then ended. Neither row has a test number and
        // the second has no cycle either, so there is no earlier test to go on with, only the
        // record numbers.
        file.write(CycleRecords::csvHeader() +
                   "1,,1,recovery,,,0.800,0.000,0001,2026-01-15T10:00:00.800+01:00\r\n"
                   "2,,,capture,CP,success,0.800,1326.000,0000,2026-01-15T10:00:00.800+01:00\r\n");
    }
    RunBench bench({}, options);
    QCOMPARE(bench.endurance->start(), std::nullopt);
    QCOMPARE(bench.runToTheEnd(), EnduranceRun::kPassed);
    const QList<QByteArray> rows = csvRows(options.csvPath);
    // The two old rows and the two of the one cycle. The numbers go on with 3 and 4, while the
    // test and the cycle start at 1 because the clearing counts as neither.
    QCOMPARE(rows.size(), 4);
    QVERIFY2(rows.at(2).startsWith("3,1,1,dispense,DC,success,"), rows.at(2).constData());
    QVERIFY2(rows.at(3).startsWith("4,1,1,capture,CP,success,"), rows.at(3).constData());
}

// A dispenser whose movements take longer than the stall limit is no stall: a command it
// accepted counts as progress.
void EnduranceRunTest::aSlowMovementIsNoStall() {
    sim::DispenserOptions slow;
    // Five seconds for each movement, with the stall limit set to the lowest the run allows. No
    // record can be made while a card moves, so a limit that looked only at records would end this
    // run.
    slow.timings.dispenseTime = 5s;
    slow.timings.captureTime = 5s;
    EnduranceRun::Options options;
    options.quantity = 2;
    options.stallTimeoutSeconds = EnduranceRun::kLowestStallLimitSeconds;
    RunBench bench(slow, options);
    QCOMPARE(bench.endurance->start(), std::nullopt);
    QCOMPARE(bench.runToTheEnd(), EnduranceRun::kPassed);
}

// A run whose process was stopped and continued (SIGSTOP, then SIGCONT) does not count the time
// it did not run against the stall limit; the same time of real silence does.
void EnduranceRunTest::aSuspensionIsNoStall_data() {
    QTest::addColumn<bool>("continued");
    QTest::addColumn<int>("status");
    QTest::newRow("stopped and continued") << true << int(EnduranceRun::kPassed);
    QTest::newRow("as long without a count") << false << int(EnduranceRun::kSetupFailed);
}

// Both rows let the same 25 seconds pass and differ only in the notice, which shows that it is the
// notice and not the gap in time that spares the run.
void EnduranceRunTest::aSuspensionIsNoStall() {
    QFETCH(bool, continued);
    QFETCH(int, status);
    EnduranceRun::Options options;
    options.quantity = 3;
    options.mode = EnduranceRun::Mode::Out;
    options.stallTimeoutSeconds = 10;
    RunBench bench({}, options);
    bool notice = false;
    // Answers true once after the flag was raised and clears it in the same step, so one
    // suspension is not taken into account twice.
    bench.endurance->setSuspensionNotice([&notice] { return std::exchange(notice, false); });
    QCOMPARE(bench.endurance->start(), std::nullopt);
    QVERIFY(bench.scheduler.runUntil([&] { return bench.console.cycleRecords().size() == 1; },
                                     bench.clock.monotonic() + 60s));
    // Nothing of the run's runs for 25 seconds: its timers fall due meanwhile and come once
    // afterwards, as on a stopped process.
    bench.clock.advance(25s);
    notice = continued;
    const int ended = bench.runToTheEnd();
    QVERIFY2(ended == status, qPrintable(bench.output));
    if (!continued) {
        QVERIFY2(bench.lines().last().startsWith(QStringLiteral("k7console: stalled: ")),
                 qPrintable(bench.output));
    }
}

// Stopped and continued while it waits for a device that went away, a run waits the time it
// did not run on top.
void EnduranceRunTest::aSuspensionDoesNotShortenTheWaitForADevice_data() {
    QTest::addColumn<bool>("continued");
    QTest::addColumn<int>("status");
    QTest::newRow("stopped and continued") << true << int(EnduranceRun::kPassed);
    QTest::newRow("as long away") << false << int(EnduranceRun::kSetupFailed);
}

// The device is away for 2 + 12 + 1 = 15 seconds, longer than the 10 the run waits. Without the 12
// seconds of the suspension it is 3, which leaves time to spare, so only the run that was told of
// the suspension goes on.
void EnduranceRunTest::aSuspensionDoesNotShortenTheWaitForADevice() {
    QFETCH(bool, continued);
    QFETCH(int, status);
    EnduranceRun::Options options;
    options.quantity = 2;
    options.mode = EnduranceRun::Mode::Out;
    options.reconnectSeconds = 10;
    RunBench bench({}, options);
    bool notice = false;
    bench.endurance->setSuspensionNotice([&notice] { return std::exchange(notice, false); });
    QCOMPARE(bench.endurance->start(), std::nullopt);
    QVERIFY(bench.scheduler.runUntil([&] { return bench.console.cycleRecords().size() == 1; },
                                     bench.clock.monotonic() + 60s));
    bench.port.model().faults().unplugged = true;
    // Lets the run notice that the device is gone, so the suspension falls into the wait for it.
    bench.scheduler.runFor(2s);
    bench.clock.advance(12s);
    notice = continued;
    // The device is still away when the timers run again. The run has to decide now, with the
    // deadline passed by the clock, and only then does the device come back.
    bench.scheduler.runFor(1s);
    bench.port.model().faults().unplugged = false;
    const int ended = bench.runToTheEnd();
    QVERIFY2(ended == status, qPrintable(bench.output));
}

// Stopped and continued while its capture is under way at the end, a run still reads how the
// capture went.
void EnduranceRunTest::aSuspensionWhileEndingKeepsTheCapturesOutcome_data() {
    QTest::addColumn<bool>("continued");
    QTest::addColumn<QByteArray>("result");
    QTest::newRow("stopped and continued") << true << QByteArray(",capture,CP,success,");
    QTest::newRow("as long without a look") << false << QByteArray(",capture,CP,unknown,");
}

// The signal comes while a card is being captured, so the run is already ending when the time
// passes. The wait for the capture's end has a limit as well; if the 20 seconds count against it,
// the run gives up and writes unknown, although the capture went well.
void EnduranceRunTest::aSuspensionWhileEndingKeepsTheCapturesOutcome() {
    QFETCH(bool, continued);
    QFETCH(QByteArray, result);
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 5;
    options.csvPath = folder.filePath(QStringLiteral("run.csv"));
    RunBench bench({}, options);
    bool notice = false;
    bench.endurance->setSuspensionNotice([&notice] { return std::exchange(notice, false); });
    QCOMPARE(bench.endurance->start(), std::nullopt);
    // Any capture will do, so this is the first cycle's, caught while it moves.
    QVERIFY(bench.scheduler.runUntil([&] { return bench.console.readModel().capturePending(); },
                                     bench.clock.monotonic() + 60s));
    bench.endurance->interrupt(EnduranceRun::kTerminated);
    bench.clock.advance(20s);
    notice = continued;
    // The status is the signal's in both rows. The suspension changes only what the table says
    // about the last capture.
    QCOMPARE(bench.runToTheEnd(30s), EnduranceRun::kTerminated);
    const QList<QByteArray> rows = csvRows(options.csvPath);
    QVERIFY2(rows.last().contains(result), rows.last().constData());
}

// A device that comes back but cannot be made ready is reported for what it did, and the wait
// for it counts from its latest disappearance.
void EnduranceRunTest::aDeviceBackButNotReadyIsNamed_data() {
    QTest::addColumn<QString>("back");
    QTest::addColumn<QString>("told");
    QTest::addColumn<int>("endsAfter");  // seconds after the first disappearance
    const QString notReady = QStringLiteral(
        "k7console: the connection to the dispenser was lost: COM1 came back but could not be "
        "made ready within 10 seconds of its latest disappearance: ");
    QTest::newRow("never answers")
        << "silent" << notReady + "it never answered (the last of " << 10;
    QTest::newRow("answers with NAK")
        << "nak" << notReady + "the dispenser answered with NAK" << 10;
    QTest::newRow("back silent, then gone again")
        << "gone-again" << notReady + "it never answered" << 17;
    // Waited for again at each disappearance, but not for ever. Each try at a silent dispenser
    // takes its detection's time.
    QTest::newRow("comes and goes") << "flapping" << notReady + "it came and went " << 30;
    QTest::newRow("made ready, and gone again before a cycle completes")
        << "flapping, answering"
        << "k7console: the connection to the dispenser was lost: COM1 went away again before a "
           "cycle completed each time it came back (it came and went "
        << 30;
}

void EnduranceRunTest::aDeviceBackButNotReadyIsNamed() {
    QFETCH(QString, back);
    QFETCH(QString, told);
    QFETCH(int, endsAfter);
    EnduranceRun::Options options;
    options.quantity = 3;
    options.reconnectSeconds = 10;
    RunBench bench({}, options);
    sim::DispenserModel& model = bench.port.model();
    QCOMPARE(bench.endurance->start(), std::nullopt);
    QVERIFY(bench.scheduler.runUntil([&] { return bench.console.cycleRecords().size() == 2; },
                                     bench.clock.monotonic() + 60s));
    model.faults().unplugged = true;
    const Clock::Micros lost = bench.clock.monotonic();
    bench.scheduler.runFor(3s);
    // Silent for every row but the two in which the dispenser answers: the one with NAK and the
    // one that comes and goes but works while it is there. Set before the device comes back, so
    // that the first try to reach it meets the fault.
    model.faults().noAnswer =
        back != QLatin1String("nak") && !back.endsWith(QLatin1String("answering"));
    model.faults().nakAll = back == QLatin1String("nak");
    model.faults().unplugged = false;
    // Declared outside the branch because the timer must live on while the run goes to its end;
    // destroyed any earlier, it would stop switching the device.
    std::unique_ptr<Timer> flapping;
    if (back == QLatin1String("gone-again")) {
        bench.scheduler.runFor(4s);
        model.faults().unplugged = true;
    } else if (back.startsWith(QLatin1String("flapping"))) {
        // Half a second there, half a second gone.
        flapping = bench.scheduler.createTimer(QStringLiteral("adapter"));
        flapping->setInterval(500);
        // Turns the flag round at each tick. The device has just come back, so the first tick,
        // half a second later, takes it away again.
        flapping->setHandler([&model] { model.faults().unplugged = !model.faults().unplugged; });
        flapping->setEnabled(true);
    }
    QCOMPARE(bench.runToTheEnd(120s), EnduranceRun::kSetupFailed);
    QVERIFY2(bench.lines().last().startsWith(told), qPrintable(bench.output));
    const Clock::Micros took = bench.clock.monotonic() - lost;
    // The lower bound shows that the run really waited as long as it should, and the upper one
    // that it did not start the wait anew without end.
    QVERIFY2(took >= std::chrono::seconds(endsAfter) && took < std::chrono::seconds(endsAfter + 4),
             qPrintable(QString::number(took.count())));
}

// Whatever the line did, the last line after a signal says why the run ended.
void EnduranceRunTest::theLastLineAfterASignalSaysWhy_data() {
    // The number is used twice: it is handed to interrupt() as the signal's status and has to come
    // back as the exit status of the run.
    QTest::addColumn<int>("signalStatus");
    QTest::addColumn<QString>("told");
    QTest::newRow("SIGTERM") << int(EnduranceRun::kTerminated)
                             << "k7console: terminated by SIGTERM; ";
    QTest::newRow("Ctrl-C") << int(EnduranceRun::kInterrupted)
                            << "k7console: interrupted by Ctrl-C; ";
    QTest::newRow("SIGHUP") << int(EnduranceRun::kHungUp) << "k7console: hung up by SIGHUP; ";
}

void EnduranceRunTest::theLastLineAfterASignalSaysWhy() {
    QFETCH(int, signalStatus);
    QFETCH(QString, told);
    QTemporaryDir folder;
    EnduranceRun::Options options;
    options.quantity = 5;
    options.metricsPath = folder.filePath(QStringLiteral("run.prom"));
    RunBench bench({}, options);
    QCOMPARE(bench.endurance->start(), std::nullopt);
    QVERIFY(bench.scheduler.runUntil([&] { return bench.console.cycleRecords().size() == 2; },
                                     bench.clock.monotonic() + 60s));
    // Every frame is refused for the five seconds before the signal, so there are odd replies to
    // report. They compete for the last line, and the reason for the end has to win.
    bench.port.model().faults().nakAll = true;
    bench.scheduler.runFor(5s);
    bench.endurance->interrupt(signalStatus);
    QCOMPARE(bench.runToTheEnd(30s), signalStatus);
    QVERIFY2(bench.output.contains(QStringLiteral("k7console: odd replies on the line: ")),
             qPrintable(bench.output));
    QVERIFY2(bench.lines().last().startsWith(told), qPrintable(bench.output));
    // The metrics know one state for the three signals; which one it was is told by the exit
    // status and the last line.
    QVERIFY(readFile(options.metricsPath).contains("state=\"interrupted\"} 1"));
}

// Supplies main() with an application object that needs no display, so the test also runs on a
// machine without one. The include after it brings in the meta-object code, which is needed here
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(EnduranceRunTest)
#include "tst_endurance_run.moc"
