/*
 * Tests the automatic dispense test of the console, in capture mode, where each card is drawn back
 * in, and in out mode, where it is given out. Whole runs go through the form of a console wired to
 * a simulated dispenser, while single handlers are called directly on a bench with scripted
 * replies. Both work on virtual time: nothing happens until the scheduler is run or a handler
 * waits, and a run of many hours takes no real hours. The tests judge a run by the command frames
 * that reached the dispenser, the counters on the form, the shared state flags and the timers left
 * armed.
 */
#include "console/console_internals.h"
#include "forms/fakamain_controls.h"
#include "operations/automatic_test.h"
#include "support/handler_bench.h"
#include "support/simulated_console.h"

#include <QTest>

#include <limits>

using namespace k7;
using namespace k7::testing;
using namespace std::chrono_literals;

namespace fm = k7::FakamainControls;

namespace {

// The console against the simulated dispenser on virtual time, with every command frame the
// dispenser receives noted, polls aside.
struct AutoBench : SimulatedConsole {
    QStringList commands;
    QList<Clock::Micros> commandTimes;

    explicit AutoBench(sim::DispenserOptions options = {}) : SimulatedConsole(options) {
        // The trace is set before commSetup() runs, so a command sent during the setup would be
        // noted too and would show in the exact lists the tests compare.
        port.model().setTrace(
            [this](Clock::Micros at, bool fromHost, const QByteArray& bytes, const QString&) {
                // Single control bytes from the host are too short to pass. A frame is 02, the
                // text, 03 and a check byte, so the text is three bytes shorter than the frame:
                // for 02 41 50 03 10, mid(1, 2) gives "AP".
                if (fromHost && bytes.size() >= 3 && bytes.at(0) == 0x02) {
                    const QString text = QString::fromLatin1(bytes.mid(1, bytes.size() - 3));
                    if (text != QLatin1String("AP")) {
                        commands.append(text);
                        commandTimes.append(at);
                    }
                }
            });
        commSetup();
    }

    // Ticks "Q'ty Setting" (or leaves it unticked for an empty quantity) and picks the mode.
    void setUp(bool captureMode, const QString& quantity) {
        // setChecked only changes the box; the click runs the handler, which reads the box, so the
        // order matters. The quantity comes last because ticking enables the field and puts 35
        // into an empty one.
        if (!quantity.isEmpty()) {
            form().setChecked(fm::CheckK71, true);
            form().click(fm::CheckK71);
            form().setText(fm::TextK71, quantity);
        }
        // Both options are set explicitly, so the mode does not depend on what the form had chosen
        // before.
        form().setChecked(fm::OptionK72_0, captureMode);
        form().setChecked(fm::OptionK72_1, !captureMode);
    }

    // Read from the enabled state of the stop button, so a run that ended without resetting its
    // buttons would still count as running.
    bool running() { return form().isEnabled(fm::AutostopK7); }

    // Runs the timers until the test has ended, for at most the given time.
    bool runToTheEnd(Clock::Micros limit) {
        // The limit is relative, while runUntil expects a point on the monotonic clock. The result
        // is false if the test is still running when the limit passes.
        return scheduler.runUntil([this] { return !running(); }, clock.monotonic() + limit);
    }

    // Covers the three timers that drive the steps of a test. The poll timer is left out because
    // it goes on after a test has ended.
    bool stepTimersIdle() {
        return !ConsoleInternals(console).fakatimeK71().isEnabled() &&
               !ConsoleInternals(console).fakatimeK72().isEnabled() &&
               !ConsoleInternals(console).shoukatimeK7().isEnabled();
    }
};

QStringList repeated(const QStringList& cycle, int times) {
    QStringList all;
    for (int i = 0; i < times; ++i) {
        all += cycle;
    }
    return all;
}

// A bench for the inline status read on its own, with a scripted dispenser.
struct InlineBench : HandlerBench {
    // The default of 36000 s is ten in the morning, far from the change of day that
    // inlineWaitAcrossMidnight tests. The flags and the armed timer copy a capture-mode test that
    // waits for its capture step, so a handler can be called without running the steps before it.
    explicit InlineBench(double startTimeOfDay = 36000.0) : HandlerBench(startTimeOfDay) {
        monitor.setRecordData(true);
        state.AutoRunning = true;
        state.AutoModeCapture = true;
        captureStep->setInterval(3000);
        captureStep->setEnabled(true);
    }
    // Built after the HandlerBench base, whose context and entries it uses. The one entries object
    // fills both of the last parameters, so calls to other handlers are recorded in a single list.
    AutomaticTest test{context(), entries, entries};
};

}  // namespace

// Qt Test calls each slot separately, and every test builds new benches, so no count or timer
// carries over from one test to the next.
class AutomaticTestTest : public QObject {
    Q_OBJECT
private slots:
    void runsToItsQuantity_data();
    void runsToItsQuantity();
    void quantityOneInOutModeNeverTicksTheStepAgain();
    void jamStopsTheTest();
    void stepRetriesEveryThreeSeconds();
    void inlineRead_data();
    void inlineRead();
    void lateReplyIsNotRead();
    void inlineWaitAcrossMidnight_data();
    void inlineWaitAcrossMidnight();
    void invalidQuantities_data();
    void invalidQuantities();
    void startQuantities_data();
    void startQuantities();
    void tickingQuantityDuringATestCountsAgain();
    void stopByTheOperatorCapturesTheCardAtTheDoor();
    void afterStop();
    void quantitySettingFillsAndEmptiesTheBox();
    void enduranceRun_data();
    void enduranceRun();
    void theConsolesSimulatorRunsTestAfterTest_data();
    void theConsolesSimulatorRunsTestAfterTest();
};

void AutomaticTestTest::runsToItsQuantity_data() {
    QTest::addColumn<bool>("captureMode");
    QTest::addColumn<int>("quantity");
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<QString>("statistics");

    // The capture mode ends at the third counted capture; Stop then reads the status once
    // more and, with the door empty, captures nothing.
    QTest::newRow("capture mode, 3")
        << true << 3 << repeated({"DC", "RF", "CP"}, 3) + QStringList{"RF"} << "3 3 0 0 | 0 0 3 3";
    QTest::newRow("capture mode, 1")
        << true << 1 << QStringList{"DC", "RF", "CP", "RF"} << "1 1 0 0 | 0 0 1 1";
    // Out mode needs one FC0 for each card, with no status read or capture, so the capture half of
    // the statistics stays at zero and Stop adds nothing.
    QTest::newRow("out mode, 3") << false << 3 << repeated({"FC0"}, 3) << "3 3 0 0 | 0 0 0 0";
    QTest::newRow("out mode, 1") << false << 1 << QStringList{"FC0"} << "1 1 0 0 | 0 0 0 0";
}

void AutomaticTestTest::runsToItsQuantity() {
    QFETCH(bool, captureMode);
    QFETCH(int, quantity);
    QFETCH(QStringList, wire);
    QFETCH(QString, statistics);

    AutoBench bench;
    bench.setUp(captureMode, QString::number(quantity));
    bench.form().click(fm::AutofakaK7);
    QVERIFY(bench.running());
    QVERIFY(!bench.form().isEnabled(fm::CloseComK7));
    QVERIFY(bench.runToTheEnd(60s));

    QCOMPARE(bench.commands, wire);
    QCOMPARE(bench.statistics(), statistics);
    // The count keeps its final value after the end, while the running flag and both mode flags
    // are cleared.
    QCOMPARE(bench.state().AutoCount, qint16(quantity));
    QVERIFY(!bench.state().AutoRunning);
    QVERIFY(!bench.state().AutoModeCapture);
    QVERIFY(!bench.state().AutoModeOut);
    QVERIFY(bench.stepTimersIdle());
    QVERIFY(bench.prompts.messages.isEmpty());
    // Nothing more goes out once the test has ended.
    bench.scheduler.runFor(10s);
    // The 10 s cover three periods of a 3 s step timer, so one left armed would have sent more
    // commands by now.
    QCOMPARE(bench.commands, wire);
}

void AutomaticTestTest::quantityOneInOutModeNeverTicksTheStepAgain() {
    AutoBench bench;
    bench.setUp(false, "1");
    bench.form().click(fm::AutofakaK7);
    // The poll arms the out step and Stop disarms it within the same tick.
    QVERIFY(bench.scheduler.runUntil([&bench] { return bench.state().AutoCount == 1; },
                                     bench.clock.monotonic() + 10s));
    // Checked at the moment the count reaches 1, before time moves on. A step still armed here
    // would give out a second card.
    QVERIFY(!ConsoleInternals(bench.console).fakatimeK72().isEnabled());
    QCOMPARE(ConsoleInternals(bench.console).fakatimeK72().interval(), 3000);
    // Noted so that the final check can show that timers kept firing. Without it, a scheduler that
    // stood still would also give a single FC0.
    const int fired = bench.scheduler.ticksFired();
    bench.scheduler.runFor(10s);
    QCOMPARE(bench.commands.count("FC0"), 1);
    QVERIFY(bench.scheduler.ticksFired() > fired);  // the poll goes on
}

void AutomaticTestTest::jamStopsTheTest() {
    AutoBench bench;
    bench.setUp(true, "5");
    bench.form().click(fm::AutofakaK7);
    QVERIFY(bench.scheduler.runUntil([&bench] { return bench.form().text(fm::LabelK711) == "1"; },
                                     bench.clock.monotonic() + 30s));
    // Set once the first capture is counted, so the first cycle is complete and the second
    // dispense meets the jam.
    bench.port.model().faults().jam = true;
    QVERIFY(bench.runToTheEnd(30s));

    // The error ends the test through the status: no final "RF" of Stop.
    QCOMPARE(bench.commands, (QStringList{"DC", "RF", "CP", "DC"}));
    // Two dispenses were counted, one a success and one an error, and one in two is 50 percent.
    // The capture half keeps the single capture of the first cycle.
    QCOMPARE(bench.statistics(), QStringLiteral("2 1 1 50 | 0 0 1 1"));
    QVERIFY(bench.form().items(fm::ListK71).contains("Card Dispense Error"));
    QVERIFY(!bench.state().AutoRunning);
    QVERIFY(bench.stepTimersIdle());
}

void AutomaticTestTest::stepRetriesEveryThreeSeconds() {
    // The out step alone, unacknowledged: it stays armed and sends again every 3 s.
    HandlerBench alone;
    AutomaticTest test(alone.context(), alone.entries, alone.entries);
    alone.state.AutoModeOut = true;
    alone.acknowledge = false;
    // The bench's timer does not reach this test object by itself, so its handler is connected by
    // hand.
    alone.outStep->setHandler([&test] { test.fakatimeK72_Timer(); });
    alone.outStep->setInterval(3000);
    alone.outStep->setEnabled(true);
    alone.scheduler.runFor(10s);
    // With an interval of 3 s, the ticks within 10 s fall at 3, 6 and 9 s, which gives three
    // commands.
    QCOMPARE(alone.commands, repeated({"FC0"}, 3));
    const QList<ScriptedPort::Written>& written = alone.port.written();
    // Times on the virtual clock are exact, so the gap can be compared for equality. Waiting for
    // an acknowledgement that does not come must not push the next tick back.
    QCOMPARE(written.at(1).at - written.at(0).at, Clock::Micros(3000ms));
    QCOMPARE(written.at(2).at - written.at(1).at, Clock::Micros(3000ms));
    QVERIFY(alone.outStep->isEnabled());
    // A command that was not acknowledged counts as no dispense: the counter stays at 0 and no
    // result is awaited.
    QCOMPARE(alone.main.text(fm::LabelK75), QStringLiteral("0"));
    QVERIFY(!alone.state.DispensePending);
    QCOMPARE(alone.poll->interval(), 500);

    // In a running test, with the poll going too: nothing is counted while the dispenser is
    // silent, and the test goes on once it answers again.
    AutoBench bench;
    bench.setUp(false, "2");
    bench.form().click(fm::AutofakaK7);
    QVERIFY(bench.scheduler.runUntil([&bench] { return bench.state().AutoCount == 1; },
                                     bench.clock.monotonic() + 10s));
    bench.port.model().faults().noAnswer = true;
    bench.scheduler.runFor(10s);
    // A lower bound, because the poll shares the time with the step here. The first FC0 was
    // acknowledged before the fault, so at least two more were sent into the silence.
    QVERIFY(bench.commands.count("FC0") >= 3);
    QVERIFY(ConsoleInternals(bench.console).fakatimeK72().isEnabled());
    // The repeated commands went unanswered, so only the card before the fault is counted.
    QCOMPARE(bench.form().text(fm::LabelK75), QStringLiteral("1"));
    QVERIFY(bench.prompts.messages.isEmpty());
    bench.port.model().faults().noAnswer = false;
    QVERIFY(bench.runToTheEnd(20s));
    QCOMPARE(bench.statistics(), QStringLiteral("2 2 0 0 | 0 0 0 0"));
}

// The capture step and Stop read the "RF" reply inline: only 8 bytes with "S", "F" count,
// and the position code decides whether the card at the door is captured.
void AutomaticTestTest::inlineRead_data() {
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("captures");

    // The sixth byte is the position code: 31 for a card at the door, 39 for a card at the door
    // with the stacker empty, 30 for no card.
    const QByteArray atTheDoor = QByteArray::fromHex("0253463030310324");
    const QByteArray doorAndEmpty = QByteArray::fromHex("0253463030390324");
    QTest::newRow("step, card at the door") << false << atTheDoor << true;
    QTest::newRow("step, at the door and the stacker empty") << false << doorAndEmpty << true;
    QTest::newRow("step, no card") << false << QByteArray::fromHex("0253463030300324") << false;
    // The length and the two letters decide whether the reply counts; the last byte takes no part
    // in that, so the card is captured.
    QTest::newRow("step, wrong check byte")
        << false << QByteArray::fromHex("02534630303103FF") << true;
    QTest::newRow("step, 7 bytes") << false << QByteArray::fromHex("02534630303103") << false;
    QTest::newRow("step, 9 bytes") << false << QByteArray::fromHex("025346303031032400") << false;
    QTest::newRow("step, second byte not S")
        << false << QByteArray::fromHex("0258463030310324") << false;
    QTest::newRow("step, nothing") << false << QByteArray() << false;
    QTest::newRow("stop, card at the door") << true << atTheDoor << true;
    // The step and Stop differ here. With the same reply the step captures the card, while Stop
    // captures only on the plain code for a card at the door.
    QTest::newRow("stop, at the door and the stacker empty") << true << doorAndEmpty << false;
    QTest::newRow("stop, 9 bytes") << true << QByteArray::fromHex("025346303031032400") << false;
}

void AutomaticTestTest::inlineRead() {
    QFETCH(bool, stop);
    QFETCH(QByteArray, reply);
    QFETCH(bool, captures);
    InlineBench bench;
    // Without an entry for "RF" the bench sends no reply, which makes the "nothing" row a wait
    // that runs out.
    if (!reply.isEmpty()) {
        bench.replies.insert("RF", reply);
    }
    // Puts a known line into the Status list, so the later comparison shows that the inline read
    // neither adds to the list nor clears it.
    bench.main.addItem(fm::ListK71, "Card Dispense Success");
    if (stop) {
        bench.test.AutostopK7_Click();
    } else {
        bench.test.shoukatimeK7_Timer();
    }

    // An RF goes out in every row; CP follows only when the reply asks for a capture.
    QCOMPARE(bench.commands, (captures ? QStringList{"RF", "CP"} : QStringList{"RF"}));
    QCOMPARE(bench.main.text(fm::LabelK712), captures ? QStringLiteral("1") : QStringLiteral("0"));
    QCOMPARE(bench.state.CapturePending, captures);
    // The step stays armed only when it found no card to capture, so that its next tick asks
    // again. A capture disarms it, and so does Stop whatever the reply was.
    QCOMPARE(bench.captureStep->isEnabled(), !stop && !captures);
    // The reply is logged as the status buttons log it; the Status list is not touched.
    if (!reply.isEmpty()) {
        QVERIFY2(bench.monitor.text().contains("\r\nRD: 02 "), qPrintable(bench.monitor.text()));
    } else {
        QVERIFY(!bench.monitor.text().contains("RD: 02"));
    }
    QCOMPARE(bench.lines(), QStringList{"Card Dispense Success"});
    // The poll must be running at its usual 500 ms after the inline read, or the result of the
    // capture would not be picked up.
    QVERIFY(bench.poll->isEnabled());
    QCOMPARE(bench.poll->interval(), 500);
    QVERIFY(bench.entries.calls.isEmpty());
}

void AutomaticTestTest::lateReplyIsNotRead() {
    InlineBench bench;
    bench.replies.insert("RF", QByteArray::fromHex("0253463030310324"));
    bench.replyAfter = 2600ms;  // past any deadline
    bench.test.shoukatimeK7_Timer();
    QCOMPARE(bench.commands, QStringList{"RF"});
    QVERIFY(!bench.monitor.text().contains("RD: 02"));
    // A reply that comes too late is treated like no reply: no capture is sent, and the step stays
    // armed to ask again.
    QVERIFY(bench.captureStep->isEnabled());
}

void AutomaticTestTest::inlineWaitAcrossMidnight_data() {
    QTest::addColumn<double>("timeOfDay");
    // The time of day starts again at 0 after 86400 s. A deadline computed as 86399 plus 2 would
    // be 86401, a time of day that does not occur, and the wait would not end.
    QTest::newRow("one second before midnight") << 86399.0;
    QTest::newRow("just before midnight") << 86398.75;
    QTest::newRow("a moment before midnight") << 86399.99;
    QTest::newRow("just after midnight") << 0.25;
}

// The dispenser acknowledges "RF" and never replies: the inline wait ends at its deadline, within
// 2.5 s, also when the time of day passes midnight meanwhile.
void AutomaticTestTest::inlineWaitAcrossMidnight() {
    QFETCH(double, timeOfDay);
    InlineBench bench(timeOfDay);
    const Clock::Micros start = bench.clock.monotonic();
    bench.test.shoukatimeK7_Timer();
    // Measured on the monotonic clock, which the change of day does not touch. The delay of the
    // acknowledgement is taken off because the wait for the reply begins after it.
    const Clock::Micros took = bench.clock.monotonic() - start - bench.ackAfter;
    QVERIFY2(took >= 1500ms && took <= 2500ms, qPrintable(QString::number(took.count())));
    QCOMPARE(bench.commands, QStringList{"RF"});
}

void AutomaticTestTest::invalidQuantities_data() {
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("quantity");
    QTest::newRow("0") << true << "0";
    QTest::newRow("empty") << true << "";
    QTest::newRow("abc") << true << "abc";
    QTest::newRow("99999") << true << "99999";
    // 35 would be a valid quantity, but without the tick the start is refused all the same.
    QTest::newRow("not ticked") << false << "35";
}

void AutomaticTestTest::invalidQuantities() {
    QFETCH(bool, ticked);
    QFETCH(QString, quantity);
    AutoBench bench;
    // The box is set without a click, so its handler does not run. In the "empty" row the handler
    // would fill in 35 and the start would be accepted.
    bench.form().setChecked(fm::CheckK71, ticked);
    bench.form().setText(fm::TextK71, quantity);
    // A recognisable value that must survive: the start may clear the counters only after the
    // quantity has been accepted.
    bench.form().setText(fm::LabelK75, "4");
    bench.form().click(fm::AutofakaK7);
    QCOMPARE(bench.prompts.messages,
             (QList<ScriptedPrompts::Message>{
                 {"Auto Dispense Q'ty:999 Max", "Caution", PromptIcon::Exclamation}}));
    QVERIFY(bench.commands.isEmpty());
    QVERIFY(!bench.running());
    QVERIFY(bench.form().isEnabled(fm::AutofakaK7));
    QVERIFY(bench.form().isEnabled(fm::CloseComK7));
    QCOMPARE(bench.form().text(fm::LabelK75), QStringLiteral("4"));
}

void AutomaticTestTest::startQuantities_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("quantity");  // 0: refused
    QTest::newRow("35") << "35" << 35;
    QTest::newRow("999") << "999" << 999;
    // The fraction is cut off, not rounded to the nearest number, so 2.9 gives 2. In the same way
    // 0.5 falls below 1 and is refused.
    QTest::newRow("rounded down") << "2.9" << 2;
    QTest::newRow("blanks around") << " 7 " << 7;
    // 32767 is the largest qint16. 32768 must be refused and not wrap round to a negative number.
    QTest::newRow("largest") << "32767" << 32767;
    QTest::newRow("too large") << "32768" << 0;
    QTest::newRow("below 1") << "0.5" << 0;
    QTest::newRow("negative") << "-3" << 0;
    QTest::newRow("digits and letters") << "12a" << 0;
}

void AutomaticTestTest::startQuantities() {
    QFETCH(QString, text);
    QFETCH(int, quantity);
    const std::optional<qint16> read = AutomaticTest::startQuantity(text);
    QCOMPARE(read.value_or(0), qint16(quantity));
}

void AutomaticTestTest::tickingQuantityDuringATestCountsAgain() {
    AutoBench bench;
    bench.setUp(false, "3");
    bench.form().click(fm::AutofakaK7);
    QVERIFY(bench.scheduler.runUntil([&bench] { return bench.state().AutoCount == 2; },
                                     bench.clock.monotonic() + 20s));
    // Only a tick sets the count back, so the box, ticked since the start, has to be unticked
    // first.
    bench.form().setChecked(fm::CheckK71, false);
    bench.form().click(fm::CheckK71);
    QVERIFY(!bench.form().isEnabled(fm::TextK71));
    bench.form().setChecked(fm::CheckK71, true);
    bench.form().click(fm::CheckK71);
    QCOMPARE(bench.state().AutoCount, qint16(0));
    QVERIFY(bench.runToTheEnd(60s));
    // Two cards were out when the count went back to 0, and the quantity of 3 then ran in full: 2
    // + 3 = 5.
    QCOMPARE(bench.commands, repeated({"FC0"}, 5));
}

void AutomaticTestTest::stopByTheOperatorCapturesTheCardAtTheDoor() {
    AutoBench bench;
    bench.setUp(true, "35");
    bench.form().click(fm::AutofakaK7);
    // In capture mode the count reaches 1 when the card has come to the door and the capture step
    // has not yet run, so the card is still there for Stop to find.
    QVERIFY(bench.scheduler.runUntil([&bench] { return bench.state().AutoCount == 1; },
                                     bench.clock.monotonic() + 10s));
    bench.form().click(fm::AutostopK7);
    // The scheduler was not run after the click, so the RF and the CP were both sent by Stop
    // itself, before its handler returned.
    QCOMPARE(bench.commands, (QStringList{"DC", "RF", "CP"}));
    QCOMPARE(bench.form().text(fm::LabelK712), QStringLiteral("1"));
    // The capture has been sent and counted in LabelK712, but its result is open until a poll
    // reads it. That is why the poll must survive the stop.
    QVERIFY(bench.state().CapturePending);
    QVERIFY(!bench.running());
    QVERIFY(bench.stepTimersIdle());
    QCOMPARE(ConsoleInternals(bench.console).TimerK7().interval(), 500);
    // The poll closes the capture; the test does not go on.
    bench.scheduler.runFor(5s);
    // LabelK711 counts the captures that succeeded and catches up with LabelK712 once the poll has
    // read the result.
    QCOMPARE(bench.form().text(fm::LabelK711), QStringLiteral("1"));
    QCOMPARE(bench.commands, (QStringList{"DC", "RF", "CP"}));
}

void AutomaticTestTest::afterStop() {
    AutoBench bench;
    bench.setUp(false, "1");
    bench.form().click(fm::AutofakaK7);
    QVERIFY(bench.runToTheEnd(20s));
    for (const QString& button : {fm::AutofakaK7, fm::FCK7, fm::CSK7, fm::RSK7, fm::APK7, fm::RFK7,
                                  fm::INK7, fm::SIK7, fm::ComSetK7}) {
        QVERIFY2(bench.form().isEnabled(button), qPrintable(button));
    }
    QVERIFY(!bench.form().isEnabled(fm::AutostopK7));
    // "Comm Close" waits for "Reset(RS)"; the quantity for a click on "Q'ty Setting".
    QVERIFY(!bench.form().isEnabled(fm::CloseComK7));
    QVERIFY(!bench.form().isEnabled(fm::TextK71));
    QVERIFY(bench.form().isChecked(fm::CheckK71));
    bench.form().click(fm::RSK7);
    QVERIFY(bench.form().isEnabled(fm::CloseComK7));
    // The box is still ticked after the test, so it takes an untick and a new tick, each with its
    // click, to enable the quantity field again.
    bench.form().setChecked(fm::CheckK71, false);
    bench.form().click(fm::CheckK71);
    bench.form().setChecked(fm::CheckK71, true);
    bench.form().click(fm::CheckK71);
    QVERIFY(bench.form().isEnabled(fm::TextK71));
}

void AutomaticTestTest::quantitySettingFillsAndEmptiesTheBox() {
    HandlerBench bench;
    AutomaticTest test(bench.context(), bench.entries, bench.entries);
    QCOMPARE(bench.main.background(fm::TextK71), QStringLiteral("Window"));
    // Emptied so that the default quantity filled in by the tick can be seen. The count of 9
    // serves the same purpose for the reset to 0.
    bench.main.setText(fm::TextK71, "");
    bench.state.AutoCount = 9;
    bench.main.setChecked(fm::CheckK71, true);
    test.CheckK71_Click();
    QCOMPARE(bench.main.background(fm::TextK71), QStringLiteral("Base"));
    QVERIFY(bench.main.isEnabled(fm::TextK71));
    QCOMPARE(bench.main.text(fm::TextK71), QStringLiteral("35"));
    QCOMPARE(bench.state.AutoCount, qint16(0));
    bench.main.setText(fm::TextK71, "7");
    // Unticking changes only the look of the field and disables it. The 7 stays, so the operator's
    // quantity is not lost.
    bench.main.setChecked(fm::CheckK71, false);
    test.CheckK71_Click();
    QCOMPARE(bench.main.background(fm::TextK71), QStringLiteral("Window"));
    QVERIFY(!bench.main.isEnabled(fm::TextK71));
    QCOMPARE(bench.main.text(fm::TextK71), QStringLiteral("7"));
}

void AutomaticTestTest::enduranceRun_data() {
    QTest::addColumn<bool>("captureMode");
    QTest::newRow("capture mode") << true;
    QTest::newRow("out mode") << false;
}

// 999 cycles on virtual time: every command counted once, as a success or an error, and
// nothing left pending.
void AutomaticTestTest::enduranceRun() {
    QFETCH(bool, captureMode);
    sim::DispenserOptions plenty;
    // Both the stacker and the bin hold more than the 999 cards of the run, so neither an empty
    // stacker nor a full bin can end it early.
    plenty.cards = 2000;
    plenty.binCapacity = 2000;
    AutoBench bench(plenty);
    bench.setUp(captureMode, "999");
    bench.form().click(fm::AutofakaK7);
    QVERIFY(bench.runToTheEnd(24h));

    const auto count = [&bench](const QString& label) { return bench.form().text(label).toInt(); };
    QCOMPARE(count(fm::LabelK75), 999);
    // Successes and errors must add up to the dispenses, and below in the same way for captures. A
    // result counted twice or missed breaks the sum.
    QCOMPARE(count(fm::LabelK76) + count(fm::LabelK77), count(fm::LabelK75));
    QCOMPARE(count(fm::LabelK712), captureMode ? 999 : 0);
    QCOMPARE(count(fm::LabelK711) + count(fm::LabelK710), count(fm::LabelK712));
    QCOMPARE(bench.state().AutoCount, qint16(999));
    QVERIFY(!bench.state().DispensePending);
    QVERIFY(!bench.state().CapturePending);
    // Exactly one dispense command for each count: a repeated command or one sent after the end
    // would make more than 999.
    QCOMPARE(bench.commands.count(captureMode ? "DC" : "FC0"), 999);
    QCOMPARE(bench.commands.count("CP"), captureMode ? 999 : 0);
    QCOMPARE(bench.port.model().cards(), 2000 - 999);
}

void AutomaticTestTest::theConsolesSimulatorRunsTestAfterTest_data() {
    // Reuses the rows of enduranceRun, so both tests run in the same two modes.
    enduranceRun_data();
}

// The dispenser of --simulate: one full test after another runs to its quantity; its stacker does
// not run dry.
void AutomaticTestTest::theConsolesSimulatorRunsTestAfterTest() {
    QFETCH(bool, captureMode);
    AutoBench bench(sim::consoleSimulatorOptions());
    bench.setUp(captureMode, "999");
    // The runs share one bench and the quantity is not ticked again, so each start must set the
    // count back by itself and leave the console ready for the next.
    for (int test = 1; test <= 3; ++test) {
        bench.form().click(fm::AutofakaK7);
        QVERIFY(bench.runToTheEnd(24h));
        QCOMPARE(bench.state().AutoCount, qint16(999));
        QVERIFY2(bench.prompts.messages.isEmpty(),
                 qPrintable(bench.prompts.messages.value(0).text));
        QVERIFY(!bench.lines().contains(QStringLiteral("Stacker Is Empty")));
    }
    // Three runs take 2997 cards. The simulated stacker is not refilled between them, so it has to
    // start with enough for all.
    QCOMPARE(bench.port.model().cards(), sim::kConsoleSimulatorCards - 3 * 999);
    // Enough left for the longest unattended run.
    QVERIFY(bench.port.model().cards() > std::numeric_limits<qint16>::max());
}

QTEST_GUILESS_MAIN(AutomaticTestTest)
#include "tst_automatic_test.moc"
