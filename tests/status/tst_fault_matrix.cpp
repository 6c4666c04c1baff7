#include "console/console_internals.h"
#include "forms/fakamain_controls.h"
#include "support/simulated_console.h"

#include <QTest>

// Every fault the simulated dispenser can inject, against a manual command, the background poll
// and a running automatic test in either mode, all on virtual time. In every case the console
// neither crashes nor waits past a deadline, releases its guard, counts each accepted command at
// most once, and reacts as its failure rules say; once the dispenser answers properly again,
// every command is closed and the captures counted are the cards in the error-card bin.

using namespace k7;
using namespace k7::testing;
using namespace std::chrono_literals;

namespace fm = k7::FakamainControls;

namespace {

// The longest the console may wait on the dispenser in one go: for an acknowledge, or for the
// reply after it.
constexpr Clock::Micros kLongestWait = 2500ms;

// What the logged exchange leaves at the end of the monitor log.
const QString kAcknowledged = QStringLiteral("RD: 06\r\nSD: 05\r\n");
const QString kNothingReceived = QStringLiteral(" \r\n\r\n");  // the send line, an empty line
const QString kRefused = QStringLiteral(" \r\nRD: \r\n");

const QString kDispenseSuccess = QStringLiteral("Card Dispense Success");
const QString kDispenseError = QStringLiteral("Card Dispense Error");
const QString kCaptureError = QStringLiteral("Card Capture Error");
const QString kAtTheDoor = QStringLiteral("Card Stopped at the Door");
const QString kPreEmpty = QStringLiteral("Stacker Is Pre-empty");
const QString kEmpty = QStringLiteral("Stacker Is Empty");
const QString kAlarm = QStringLiteral("Dispenser Error Alarm");
const QString kBinFull = QStringLiteral("Error Card Bin Is Full");
const QString kClipCard = QStringLiteral("Card Dispenser Clip Card");
const QString kOverlapped = QStringLiteral("Card Overlapped");

// The connected console on the simulated dispenser. It notes each command frame the dispenser
// receives (polls aside), how often the Status list is rebuilt, and the longest the console has
// waited on the dispenser since it last wrote to it.
struct FaultBench : SimulatedConsole {
    QStringList commands;
    int statusListChanges = 0;
    Clock::Micros longestWait{0};

    FaultBench() {
        port.model().setTrace(
            [this](Clock::Micros at, bool fromHost, const QByteArray& bytes, const QString&) {
                if (!fromHost) {
                    return;
                }
                if (bytes.size() >= 3 && bytes.at(0) == 0x02) {
                    const QString text = QString::fromLatin1(bytes.mid(1, bytes.size() - 3));
                    if (text != QLatin1String("AP")) {
                        commands.append(text);
                    }
                }
                lastWrite_ = at;
            });
        // Every wait of the console sleeps on the clock or in the port, which sleeps on it.
        clock.setAfterSleep(
            [this] { longestWait = std::max(longestWait, clock.monotonic() - lastWrite_); });
        commSetup();
        QObject::connect(&form(), &Form::controlChanged, [this](const QString& name) {
            if (name == fm::ListK71) {
                ++statusListChanges;
            }
        });
    }

    // A fault by its simulator name; "fail-every=2" carries its count.
    void inject(const QString& fault) {
        const QStringList nameAndValue = fault.split(QLatin1Char('='));
        const int value = nameAndValue.size() > 1 ? nameAndValue.at(1).toInt() : 0;
        QVERIFY(sim::setFault(port.model().faults(), nameAndValue.at(0), true, value));
    }

    void heal() { port.model().faults() = sim::DispenserFaults{}; }

    bool runUntilLine(const QString& line) {
        return scheduler.runUntil([this, &line] { return lines().contains(line); }, 5s);
    }

    // "Q'ty Setting" ticked with the quantity 3, the mode picked, "Auto Dispense".
    void startAutomaticTest(bool captureMode) {
        form().setChecked(fm::CheckK71, true);
        form().click(fm::CheckK71);
        form().setText(fm::TextK71, QStringLiteral("3"));
        form().setChecked(fm::OptionK72_0, captureMode);
        form().setChecked(fm::OptionK72_1, !captureMode);
        form().click(fm::AutofakaK7);
    }

    bool testRunning() { return form().isEnabled(fm::AutostopK7); }

    bool stepTimersIdle() {
        return !ConsoleInternals(console).fakatimeK71().isEnabled() &&
               !ConsoleInternals(console).fakatimeK72().isEnabled() &&
               !ConsoleInternals(console).shoukatimeK7().isEnabled();
    }

    int count(const QString& label) { return form().text(label).toInt(); }

    // Which of "Dispense(DC)" and "Capture(CP)" the operator can click.
    QString cardButtons() {
        QStringList enabled;
        if (form().isEnabled(fm::FakaK7)) {
            enabled.append(QStringLiteral("DC"));
        }
        if (form().isEnabled(fm::ShoukaK7)) {
            enabled.append(QStringLiteral("CP"));
        }
        return enabled.join(QLatin1Char(' '));
    }

private:
    Clock::Micros lastWrite_{0};
};

// What holds in every cell while the fault lasts: no box, no wait past a deadline, the guard
// released, the poll running, the buttons of an idle or a running test, and every accepted
// command counted once as a success or an error, or still waiting for its outcome.
void checkSettled(FaultBench& bench) {
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY2(bench.longestWait <= kLongestWait,
             qPrintable(QString::number(bench.longestWait.count())));
    QVERIFY(bench.state().CommandIdle);
    QVERIFY(bench.console.readModel().polling());
    const bool running = bench.testRunning();
    QCOMPARE(bench.form().isEnabled(fm::AutofakaK7), !running);
    for (const QString& button : {fm::FCK7, fm::RSK7, fm::APK7, fm::RFK7}) {
        QVERIFY2(bench.form().isEnabled(button) == !running, qPrintable(button));
    }
    const int openDispenses =
        bench.count(fm::LabelK75) - bench.count(fm::LabelK76) - bench.count(fm::LabelK77);
    const int openCaptures =
        bench.count(fm::LabelK712) - bench.count(fm::LabelK711) - bench.count(fm::LabelK710);
    QVERIFY2(openDispenses == 0 || openDispenses == 1, qPrintable(bench.statistics()));
    QVERIFY2(openCaptures == 0 || openCaptures == 1, qPrintable(bench.statistics()));
}

// The dispenser answers properly again: every command is closed exactly once, and each capture
// counted is a card in the error-card bin.
void checkHealed(FaultBench& bench) {
    bench.heal();
    bench.scheduler.runFor(3s);
    QVERIFY(!bench.state().DispensePending);
    QVERIFY(!bench.state().CapturePending);
    QCOMPARE(bench.count(fm::LabelK75), bench.count(fm::LabelK76) + bench.count(fm::LabelK77));
    QCOMPARE(bench.count(fm::LabelK712), bench.count(fm::LabelK711) + bench.count(fm::LabelK710));
    QCOMPARE(bench.count(fm::LabelK711), bench.port.model().binCards());
    QVERIFY(bench.state().CommandIdle);
    QVERIFY(bench.stepTimersIdle());
    QVERIFY(bench.prompts.messages.isEmpty());
}

}  // namespace

class FaultMatrixTest : public QObject {
    Q_OBJECT
private slots:
    void manualCommand_data();
    void manualCommand();
    void backgroundPoll_data();
    void backgroundPoll();
    void automaticTest_data();
    void automaticTest();
};

// A manual command with the fault switched on just before the click, then five seconds of the
// poll. "Capture(CP)" follows a dispense made before the fault.
void FaultMatrixTest::manualCommand_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("monitorEnd");
    QTest::addColumn<QString>("rawStatus");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("statistics");
    QTest::addColumn<QString>("cardButtons");

    const QString dc = fm::FakaK7;
    const QString cp = fm::ShoukaK7;
    const QString ap = fm::APK7;
    const QString rf = fm::RFK7;
    const QString none = QStringLiteral("0 0 0 0 | 0 0 0 0");
    const QString waiting = QStringLiteral("1 0 0 0 | 0 0 0 0");
    const QString dispensed = QStringLiteral("1 1 0 0 | 0 0 0 0");
    const QString failed = QStringLiteral("1 0 1 100 | 0 0 0 0");
    const QString captureFailed = QStringLiteral("1 1 0 0 | 100 1 0 1");
    const QStringList atTheDoor{kDispenseSuccess, kAtTheDoor};

    // Not acknowledged: nothing counted, the buttons stay held until a status allows them.
    QTest::newRow("no-answer, DC")
        << "no-answer" << dc << kNothingReceived << "" << QStringList() << none << "";
    QTest::newRow("nak, DC") << "nak" << dc << kRefused << "" << QStringList() << none << "";
    // The late acknowledge meets the poll's next exchange, which then goes through.
    QTest::newRow("late-ack, DC") << "late-ack" << dc << kNothingReceived << "" << QStringList()
                                  << none << "DC";
    // Accepted, but no status reply is usable: the dispense stays open.
    QTest::newRow("short-reply, DC")
        << "short-reply" << dc << kAcknowledged << "" << QStringList() << waiting << "";
    QTest::newRow("long-reply, DC")
        << "long-reply" << dc << kAcknowledged << "" << QStringList() << waiting << "";
    QTest::newRow("bad-header, DC")
        << "bad-header" << dc << kAcknowledged << "" << QStringList() << waiting << "";
    QTest::newRow("bad-bcc, DC") << "bad-bcc" << dc << kAcknowledged << "" << atTheDoor << dispensed
                                 << "CP";
    QTest::newRow("late-tail, DC")
        << "late-tail" << dc << kAcknowledged << "" << atTheDoor << dispensed << "CP";
    QTest::newRow("jam, DC") << "jam" << dc << kAcknowledged << ""
                             << QStringList{kDispenseError, kClipCard} << failed << "";
    QTest::newRow("overlap, DC") << "overlap" << dc << kAcknowledged << ""
                                 << QStringList{kDispenseError, kOverlapped} << failed << "";
    QTest::newRow("capture-error, DC")
        << "capture-error" << dc << kAcknowledged << "" << atTheDoor << dispensed << "CP";
    QTest::newRow("alarm, DC") << "alarm" << dc << kAcknowledged << ""
                               << QStringList{kAlarm, kDispenseSuccess, kAtTheDoor} << dispensed
                               << "CP";
    QTest::newRow("bin-full, DC") << "bin-full" << dc << kAcknowledged << ""
                                  << QStringList{kBinFull, kDispenseSuccess, kAtTheDoor}
                                  << dispensed << "CP";
    QTest::newRow("empty, DC") << "empty" << dc << kAcknowledged << ""
                               << QStringList{kDispenseError, kPreEmpty, kEmpty} << failed << "";
    // A misfeed leaves the path empty, so dispensing is allowed again.
    QTest::newRow("fail-every, DC") << "fail-every=1" << dc << kAcknowledged << ""
                                    << QStringList{kDispenseError} << failed << "DC";

    QTest::newRow("capture-error, CP")
        << "capture-error" << cp << kAcknowledged << "" << QStringList{kCaptureError, kAtTheDoor}
        << captureFailed << "CP";
    QTest::newRow("bin-full, CP") << "bin-full" << cp << kAcknowledged << ""
                                  << QStringList{kBinFull, kCaptureError, kAtTheDoor}
                                  << captureFailed << "CP";

    // The status buttons: a reply of the wrong length or header is logged and not interpreted;
    // a wrong block check is not looked at.
    QTest::newRow("no-answer, AP")
        << "no-answer" << ap << kNothingReceived << "" << QStringList() << none << "DC";
    QTest::newRow("nak, AP") << "nak" << ap << kRefused << "" << QStringList() << none << "DC";
    QTest::newRow("late-ack, AP") << "late-ack" << ap << kNothingReceived << "" << QStringList()
                                  << none << "DC";
    QTest::newRow("short-reply, AP") << "short-reply" << ap << "RD: 02 53 46 30 30 30 30 03 \r\n"
                                     << "" << QStringList() << none << "DC";
    QTest::newRow("long-reply, AP")
        << "long-reply" << ap << "RD: 02 53 46 30 30 30 30 03 14 00 \r\n"
        << "" << QStringList() << none << "DC";
    QTest::newRow("bad-header, AP") << "bad-header" << ap << "RD: 02 53 58 30 30 30 30 03 0A \r\n"
                                    << "" << QStringList() << none << "DC";
    QTest::newRow("bad-bcc, AP") << "bad-bcc" << ap << "RD: 02 53 46 30 30 30 30 03 41 \r\n"
                                 << "0000" << QStringList() << none << "DC";
    QTest::newRow("late-tail, AP") << "late-tail" << ap << "RD: 02 53 46 30 \r\n"
                                   << "" << QStringList() << none << "DC";
    QTest::newRow("alarm, AP") << "alarm" << ap << "RD: 02 53 46 32 30 30 30 03 16 \r\n"
                               << "2000" << QStringList{kAlarm} << none << "DC";
    QTest::newRow("bin-full, AP") << "bin-full" << ap << "RD: 02 53 46 31 30 30 30 03 15 \r\n"
                                  << "1000" << QStringList{kBinFull} << none << "DC";
    QTest::newRow("empty, AP") << "empty" << ap << "RD: 02 53 46 30 30 31 38 03 1D \r\n"
                               << "0018" << QStringList{kPreEmpty, kEmpty} << none << "";

    QTest::newRow("no-answer, RF")
        << "no-answer" << rf << kNothingReceived << "" << QStringList() << none << "DC";
    QTest::newRow("nak, RF") << "nak" << rf << kRefused << "" << QStringList() << none << "DC";
    QTest::newRow("late-ack, RF") << "late-ack" << rf << kNothingReceived << "" << QStringList()
                                  << none << "DC";
    QTest::newRow("short-reply, RF") << "short-reply" << rf << "RD: 02 53 46 30 30 30 03 \r\n"
                                     << "" << QStringList() << none << "DC";
    QTest::newRow("long-reply, RF") << "long-reply" << rf << "RD: 02 53 46 30 30 30 03 24 00 \r\n"
                                    << "" << QStringList() << none << "DC";
    QTest::newRow("bad-header, RF") << "bad-header" << rf << "RD: 02 53 58 30 30 30 03 3A \r\n"
                                    << "" << QStringList() << none << "DC";
    QTest::newRow("bad-bcc, RF") << "bad-bcc" << rf << "RD: 02 53 46 30 30 30 03 71 \r\n"
                                 << "000" << QStringList() << none << "DC";
    QTest::newRow("late-tail, RF") << "late-tail" << rf << "RD: 02 53 46 30 \r\n"
                                   << "" << QStringList() << none << "DC";
}

void FaultMatrixTest::manualCommand() {
    QFETCH(QString, fault);
    QFETCH(QString, button);
    QFETCH(QString, monitorEnd);
    QFETCH(QString, rawStatus);
    QFETCH(QStringList, lines);
    QFETCH(QString, statistics);
    QFETCH(QString, cardButtons);

    FaultBench bench;
    if (button == fm::ShoukaK7) {
        bench.form().click(fm::FakaK7);
        QVERIFY(bench.runUntilLine(kDispenseSuccess));
        bench.scheduler.runFor(300ms);  // the next tick enables "Capture(CP)"
    }
    bench.inject(fault);
    bench.form().click(button);
    bench.scheduler.runFor(5s);

    const QString monitor = bench.console.monitor().text();
    QVERIFY2(monitor.endsWith(monitorEnd), qPrintable(monitor));
    QCOMPARE(bench.form().text(fm::QuelmK7BACKVELUE), rawStatus);
    QCOMPARE(bench.lines(), lines);
    QCOMPARE(bench.statistics(), statistics);
    QCOMPARE(bench.cardButtons(), cardButtons);
    checkSettled(bench);
    checkHealed(bench);
}

// The poll alone, after a dispense to the door: the fault is switched on and the poll runs for
// five seconds. It never counts, never shows a box, and either keeps the last status on screen
// untouched or goes on interpreting the replies it can use.
void FaultMatrixTest::backgroundPoll_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("interpreted");
    QTest::addColumn<QStringList>("lines");

    const QStringList atTheDoor{kDispenseSuccess, kAtTheDoor};
    QTest::newRow("no-answer") << "no-answer" << false << atTheDoor;
    QTest::newRow("nak") << "nak" << false << atTheDoor;
    QTest::newRow("late-ack") << "late-ack" << true << atTheDoor;
    QTest::newRow("short-reply") << "short-reply" << false << atTheDoor;
    QTest::newRow("long-reply") << "long-reply" << false << atTheDoor;
    QTest::newRow("bad-header") << "bad-header" << false << atTheDoor;
    QTest::newRow("bad-bcc") << "bad-bcc" << true << atTheDoor;
    QTest::newRow("late-tail") << "late-tail" << true << atTheDoor;
    // Only a movement can fail: with the card standing still nothing changes.
    QTest::newRow("jam") << "jam" << true << atTheDoor;
    QTest::newRow("overlap") << "overlap" << true << atTheDoor;
    QTest::newRow("capture-error") << "capture-error" << true << atTheDoor;
    QTest::newRow("fail-every") << "fail-every=1" << true << atTheDoor;
    // The alarm's flags give way to the card's position, which is written last.
    QTest::newRow("alarm") << "alarm" << true << QStringList{kAlarm, kDispenseSuccess, kAtTheDoor};
    QTest::newRow("bin-full") << "bin-full" << true
                              << QStringList{kBinFull, kDispenseSuccess, kAtTheDoor};
    QTest::newRow("empty") << "empty" << true << QStringList{kDispenseSuccess, kPreEmpty, kEmpty};
}

void FaultMatrixTest::backgroundPoll() {
    QFETCH(QString, fault);
    QFETCH(bool, interpreted);
    QFETCH(QStringList, lines);

    FaultBench bench;
    bench.form().click(fm::FakaK7);
    QVERIFY(bench.runUntilLine(kDispenseSuccess));
    bench.scheduler.runFor(300ms);
    bench.inject(fault);
    bench.statusListChanges = 0;
    bench.scheduler.runFor(5s);

    QCOMPARE(bench.statusListChanges > 0, interpreted);
    QCOMPARE(bench.lines(), lines);
    QCOMPARE(bench.statistics(), QStringLiteral("1 1 0 0 | 0 0 0 0"));
    QCOMPARE(bench.cardButtons(), QStringLiteral("CP"));  // the card at the door
    checkSettled(bench);
    checkHealed(bench);
}

// An automatic test of 3 cycles with the fault switched on once its first dispense has been
// counted, then up to a minute with the fault. A test that has not ended by then is waiting: its
// step timer retries every 3 s, or a command it sent waits for a status that never comes; the
// operator then presses "Stop", with the fault still on.
void FaultMatrixTest::automaticTest_data() {
    QTest::addColumn<bool>("captureMode");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("stops");
    QTest::addColumn<QString>("retried");
    QTest::addColumn<QString>("statistics");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("cardButtons");
    QTest::addColumn<QString>("healed");

    const QStringList atTheDoor{kDispenseSuccess, kAtTheDoor};
    const QString oneCycle = QStringLiteral("1 1 0 0 | 0 0 0 0");
    const QString allCycles = QStringLiteral("3 3 0 0 | 0 0 3 3");
    const QString dispenseFailed = QStringLiteral("2 1 1 50 | 0 0 1 1");
    const QString captureFailed = QStringLiteral("1 1 0 0 | 100 1 0 1");

    // "1 Door && Capture": the capture step reads the status inline before it captures.
    QTest::newRow("capture mode, no-answer")
        << true << "no-answer" << false << "RF" << oneCycle << atTheDoor << "" << oneCycle;
    QTest::newRow("capture mode, nak")
        << true << "nak" << false << "RF" << oneCycle << atTheDoor << "" << oneCycle;
    QTest::newRow("capture mode, late-ack")
        << true << "late-ack" << true << "" << allCycles << QStringList() << "DC" << allCycles;
    QTest::newRow("capture mode, short-reply")
        << true << "short-reply" << false << "RF" << oneCycle << atTheDoor << "" << oneCycle;
    QTest::newRow("capture mode, long-reply")
        << true << "long-reply" << false << "RF" << oneCycle << atTheDoor << "" << oneCycle;
    QTest::newRow("capture mode, bad-header")
        << true << "bad-header" << false << "RF" << oneCycle << atTheDoor << "" << oneCycle;
    QTest::newRow("capture mode, bad-bcc")
        << true << "bad-bcc" << true << "" << allCycles << QStringList() << "DC" << allCycles;
    QTest::newRow("capture mode, late-tail")
        << true << "late-tail" << false << "RF" << oneCycle << atTheDoor << "" << oneCycle;
    QTest::newRow("capture mode, jam")
        << true << "jam" << true << "" << dispenseFailed << QStringList{kDispenseError, kClipCard}
        << "" << dispenseFailed;
    QTest::newRow("capture mode, overlap")
        << true << "overlap" << true << "" << dispenseFailed
        << QStringList{kDispenseError, kOverlapped} << "" << dispenseFailed;
    QTest::newRow("capture mode, capture-error")
        << true << "capture-error" << true << "" << captureFailed
        << QStringList{kCaptureError, kAtTheDoor} << "CP" << captureFailed;
    QTest::newRow("capture mode, alarm")
        << true << "alarm" << true << "" << allCycles << QStringList{kAlarm} << "DC" << allCycles;
    QTest::newRow("capture mode, bin-full")
        << true << "bin-full" << true << "" << captureFailed
        << QStringList{kBinFull, kCaptureError, kAtTheDoor} << "CP" << captureFailed;
    QTest::newRow("capture mode, empty")
        << true << "empty" << true << "" << dispenseFailed
        << QStringList{kDispenseError, kPreEmpty, kEmpty} << "" << dispenseFailed;
    QTest::newRow("capture mode, fail-every")
        << true << "fail-every=2" << true << "" << dispenseFailed << QStringList{kDispenseError}
        << "DC" << dispenseFailed;

    // "0 OUT of Door": only dispense steps, each card pushed out.
    const QString outAllCycles = QStringLiteral("3 3 0 0 | 0 0 0 0");
    const QString outWaiting = QStringLiteral("2 1 0 0 | 0 0 0 0");
    const QString outFailed = QStringLiteral("2 1 1 50 | 0 0 0 0");
    // The dispense left open by Stop is counted once a status comes through.
    const QString outClosedLate = QStringLiteral("2 2 0 0 | 0 0 0 0");
    QTest::newRow("out mode, no-answer") << false << "no-answer" << false << "FC0" << oneCycle
                                         << QStringList{kDispenseSuccess} << "" << oneCycle;
    QTest::newRow("out mode, nak") << false << "nak" << false << "FC0" << oneCycle
                                   << QStringList{kDispenseSuccess} << "" << oneCycle;
    QTest::newRow("out mode, late-ack") << false << "late-ack" << true << "" << outAllCycles
                                        << QStringList() << "DC" << outAllCycles;
    QTest::newRow("out mode, short-reply") << false << "short-reply" << false << "" << outWaiting
                                           << QStringList{kDispenseSuccess} << "" << outClosedLate;
    QTest::newRow("out mode, long-reply") << false << "long-reply" << false << "" << outWaiting
                                          << QStringList{kDispenseSuccess} << "" << outClosedLate;
    QTest::newRow("out mode, bad-header") << false << "bad-header" << false << "" << outWaiting
                                          << QStringList{kDispenseSuccess} << "" << outClosedLate;
    QTest::newRow("out mode, bad-bcc") << false << "bad-bcc" << true << "" << outAllCycles
                                       << QStringList() << "DC" << outAllCycles;
    QTest::newRow("out mode, late-tail") << false << "late-tail" << true << "" << outAllCycles
                                         << QStringList() << "DC" << outAllCycles;
    QTest::newRow("out mode, jam") << false << "jam" << true << "" << outFailed
                                   << QStringList{kDispenseError, kClipCard} << "" << outFailed;
    QTest::newRow("out mode, overlap")
        << false << "overlap" << true << "" << outFailed << QStringList{kDispenseError, kOverlapped}
        << "" << outFailed;
    QTest::newRow("out mode, capture-error")
        << false << "capture-error" << true << "" << outAllCycles << QStringList() << "DC"
        << outAllCycles;
    QTest::newRow("out mode, alarm") << false << "alarm" << true << "" << outAllCycles
                                     << QStringList{kAlarm} << "DC" << outAllCycles;
    QTest::newRow("out mode, bin-full") << false << "bin-full" << true << "" << outAllCycles
                                        << QStringList{kBinFull} << "DC" << outAllCycles;
    QTest::newRow("out mode, empty")
        << false << "empty" << true << "" << outFailed
        << QStringList{kDispenseError, kPreEmpty, kEmpty} << "" << outFailed;
    QTest::newRow("out mode, fail-every") << false << "fail-every=2" << true << "" << outFailed
                                          << QStringList{kDispenseError} << "DC" << outFailed;
}

void FaultMatrixTest::automaticTest() {
    QFETCH(bool, captureMode);
    QFETCH(QString, fault);
    QFETCH(bool, stops);
    QFETCH(QString, retried);
    QFETCH(QString, statistics);
    QFETCH(QStringList, lines);
    QFETCH(QString, cardButtons);
    QFETCH(QString, healed);

    FaultBench bench;
    bench.startAutomaticTest(captureMode);
    QVERIFY(bench.scheduler.runUntil([&bench] { return bench.state().AutoCount == 1; }, 10s));
    const qsizetype sentBefore = bench.commands.size();
    bench.inject(fault);
    const bool ended = bench.scheduler.runUntil([&bench] { return !bench.testRunning(); }, 60s);
    bench.scheduler.runFor(1s);  // the next poll tick sets the buttons from the status

    QCOMPARE(ended, stops);
    QCOMPARE(bench.state().AutoRunning, !stops);
    const QStringList sent = bench.commands.mid(sentBefore);
    if (retried.isEmpty()) {
        QVERIFY(bench.stepTimersIdle());
    } else {
        Timer& step = retried == QLatin1String("RF")
                          ? ConsoleInternals(bench.console).shoukatimeK7()
                          : ConsoleInternals(bench.console).fakatimeK72();
        QVERIFY(step.isEnabled());
        QCOMPARE(step.interval(), 3000);
        QVERIFY2(sent.count(retried) > 1, qPrintable(sent.join(QLatin1Char(' '))));
    }
    QCOMPARE(bench.statistics(), statistics);
    QCOMPARE(bench.lines(), lines);
    QCOMPARE(bench.cardButtons(), cardButtons);
    checkSettled(bench);
    if (!stops) {
        bench.form().click(fm::AutostopK7);
        bench.scheduler.runFor(1s);
        QVERIFY(!bench.testRunning());
        QVERIFY(!bench.state().AutoRunning);
        QVERIFY(bench.stepTimersIdle());
        checkSettled(bench);
    }
    checkHealed(bench);
    QCOMPARE(bench.statistics(), healed);
}

QTEST_GUILESS_MAIN(FaultMatrixTest)
#include "tst_fault_matrix.moc"
