/*
 * Checks what each card command button does to the wire, the form and the shared state, by calling
 * the CardCommands handlers directly on a scripted port. Each test sets fields to values that
 * differ from the expected result, clicks once and compares, so an untouched field can be told
 * from a written one. The handlers share a pattern: leave if the console is busy, clear the
 * pending flag of their kind, send, and count only after an acknowledge. Reset tidies up even
 * without an answer, and setting the quantities to zero skips the busy guard.
 */
#include "forms/fakamain_controls.h"
#include "operations/card_commands.h"
#include "support/handler_bench.h"

#include <QTest>

using namespace k7;
using namespace k7::testing;

namespace fm = k7::FakamainControls;

namespace {

struct CommandBench : HandlerBench {
    // Starts from a state in which the effects of a command show: buttons enabled, both
    // permissions given, a line in the status list and a value in the return field. On a bare
    // form, "cleared" and "never filled" would look alike.
    CommandBench() {
        main.setEnabled(fm::FakaK7, true);
        main.setEnabled(fm::ShoukaK7, true);
        program.DispenseAllowed = true;
        program.CaptureAllowed = true;
        main.addItem(fm::ListK71, "Card Stopped at the Door");
        main.setText(fm::QuelmK7BACKVELUE, "0001");
        poll->setEnabled(true);
    }

    // Maps a button name to its handler. A name without a branch does nothing and reports nothing,
    // so a new button needs a branch here before a test can use it.
    void click(const QString& button) {
        if (button == fm::FakaK7) {
            commands_.FakaK7_Click();
        } else if (button == fm::FCK7) {
            commands_.FCK7_Click();
        } else if (button == fm::ShoukaK7) {
            commands_.ShoukaK7_Click();
        } else if (button == fm::OutAutoK7) {
            commands_.OutAutoK7_Click();
        } else if (button == fm::RSK7) {
            commands_.RSK7_Click();
        }
    }

    // Lives as long as the bench whose context it works on. It is built before the constructor
    // body fills the form, so the handlers must read the form when clicked.
    CardCommands commands_{context(), entries};
};

// The whole box is compared, including line breaks, title and icon, so a change to the wording of
// the message has to be made here too.
const ScriptedPrompts::Message kResetBox{
    "Reset Success\r\nChecking Working Situation\r\nWait for 2 Sec for Next Operation", "Message",
    PromptIcon::Information};

}  // namespace

class CardCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void positions_data();
    void positions();
    void unlistedPosition_data();
    void unlistedPosition();
    void automaticTestFlags_data();
    void automaticTestFlags();
    void reset_data();
    void reset();
    void busyConsoleIgnoresClicks_data();
    void busyConsoleIgnoresClicks();
    void setQuantitiesToZero();
};

// An accepted command: the frame on the wire, its counter, its pending flag, the target of
// the dispense, what it clears and the poll restarted.
void CardCommandsTest::accepted_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<bool>("dispense");
    QTest::addColumn<int>("dispenseType");
    QTest::addColumn<bool>("holdsButtons");  // flags false, DC and CP disabled
    QTest::addColumn<bool>("clearsStatus");

    QTest::newRow("Dispense(DC)") << fm::FakaK7 << QByteArray::fromHex("0244430306") << fm::LabelK75
                                  << true << 5 << true << true;
    // The position is not chosen in this test, so the row also shows that the form starts on "To
    // the Door", which is target 5.
    QTest::newRow("Dispense(FC) to the door") << fm::FCK7 << QByteArray::fromHex("024643340330")
                                              << fm::LabelK75 << true << 5 << false << true;
    QTest::newRow("Capture(CP)") << fm::ShoukaK7 << QByteArray::fromHex("0243500312")
                                 << fm::LabelK712 << false << 3 << true << true;
    // Differs from the visible dispense buttons in leaving the status list and the return field as
    // they are.
    QTest::newRow("Dispense Card to door") << fm::OutAutoK7 << QByteArray::fromHex("024643300334")
                                           << fm::LabelK75 << true << 6 << true << false;
}

void CardCommandsTest::accepted() {
    QFETCH(QString, button);
    QFETCH(QByteArray, frame);
    QFETCH(QString, counter);
    QFETCH(bool, dispense);
    QFETCH(int, dispenseType);
    QFETCH(bool, holdsButtons);
    QFETCH(bool, clearsStatus);

    CommandBench bench;
    // No dispense row expects 3, so a written target is recognised, and the capture row can show
    // that it leaves the target alone.
    bench.state.DispenseType = 3;
    // Starting from 41 rather than 0 shows that the counter is read back from its label and raised
    // by one, not just set to 1.
    bench.main.setText(counter, "41");
    bench.click(button);

    // ENQ follows only once the dispenser has acknowledged the frame. Here both are expected, in
    // this order and with nothing after them.
    QCOMPARE(bench.port.allWritten(), frame + QByteArray(1, Byte::ENQ));
    QCOMPARE(bench.main.text(counter), QStringLiteral("42"));
    QCOMPARE(bench.state.DispensePending, dispense);
    QCOMPARE(bench.state.CapturePending, !dispense);
    QCOMPARE(bench.state.DispenseType, dispenseType);
    QCOMPARE(bench.program.DispenseAllowed, !holdsButtons);
    QCOMPARE(bench.program.CaptureAllowed, !holdsButtons);
    QCOMPARE(bench.main.isEnabled(fm::FakaK7), !holdsButtons);
    QCOMPARE(bench.main.isEnabled(fm::ShoukaK7), !holdsButtons);
    QCOMPARE(bench.lines().isEmpty(), clearsStatus);
    QCOMPARE(bench.main.text(fm::QuelmK7BACKVELUE).isEmpty(), clearsStatus);
    QVERIFY(bench.state.CommandIdle);
    QVERIFY(bench.poll->isEnabled());
    // An accepted command makes the poll come after 100 ms, so that its result is fetched soon.
    // Reset sets 1000 ms instead.
    QCOMPARE(bench.poll->interval(), 100);
    QVERIFY(!bench.state.AutoRunning);
    QVERIFY(bench.prompts.messages.isEmpty());
}

// No acknowledge: nothing counted, nothing pending, no box of its own; the poll restarts.
void CardCommandsTest::refused_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("dispenseType");
    QTest::newRow("Dispense(DC) keeps the old target") << fm::FakaK7 << 3;
    // FC stores the target while looking up the position, before it sends, so 5 remains although
    // the command failed. DC and the hidden FC0 store theirs only after the acknowledge and leave
    // the 3.
    QTest::newRow("Dispense(FC) keeps the new target") << fm::FCK7 << 5;
    QTest::newRow("Capture(CP)") << fm::ShoukaK7 << 3;
    QTest::newRow("Dispense Card to door keeps the old target") << fm::OutAutoK7 << 3;
}

void CardCommandsTest::refused() {
    QFETCH(QString, button);
    QFETCH(int, dispenseType);
    CommandBench bench;
    bench.acknowledge = false;
    bench.state.DispenseType = 3;
    bench.state.DispensePending = true;
    bench.state.CapturePending = true;
    // With both modes set, an acknowledged DC or FC0 would start the running test. AutoRunning
    // must still be false at the end, because the start depends on the acknowledge too.
    bench.state.AutoModeCapture = true;
    bench.state.AutoModeOut = true;
    bench.click(button);

    // One frame only: the handler does not repeat a command by itself when no acknowledge comes.
    QCOMPARE(bench.commands.size(), 1);
    for (const QString& label : FakamainForm::statisticsLabels()) {
        QCOMPARE(bench.main.text(label), QStringLiteral("0"));
    }
    QCOMPARE(bench.state.DispenseType, dispenseType);
    // Only the flag of the command's own kind was cleared before sending.
    QCOMPARE(bench.state.DispensePending, button == fm::ShoukaK7);
    QCOMPARE(bench.state.CapturePending, button != fm::ShoukaK7);
    QVERIFY(!bench.state.AutoRunning);
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(bench.state.CommandIdle);
    QVERIFY(bench.poll->isEnabled());
}

// The digit on the wire and the stored target follow different orders, so neither can be computed
// from the other. "Stop at Sensor 2" sends the digit 6 but is target 1, and "Out" sends 0 but is
// target 6.
void CardCommandsTest::positions_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("dispenseType");
    QTest::newRow("Stop at Sensor 3")
        << "Stop at Sensor 3" << QByteArray::fromHex("024643310335") << 0;
    QTest::newRow("Stop at Sensor 2")
        << "Stop at Sensor 2" << QByteArray::fromHex("024643360332") << 1;
    QTest::newRow("Leave Sensor 3") << "Leave Sensor 3" << QByteArray::fromHex("024643320336") << 2;
    QTest::newRow("Leave Sensor 2") << "Leave Sensor 2" << QByteArray::fromHex("024643330337") << 3;
    QTest::newRow("Stop at Sensor 1")
        << "Stop at Sensor 1" << QByteArray::fromHex("024643370333") << 4;
    QTest::newRow("To the Door") << "To the Door" << QByteArray::fromHex("024643340330") << 5;
    QTest::newRow("Out") << "Out" << QByteArray::fromHex("024643300334") << 6;
}

void CardCommandsTest::positions() {
    QFETCH(QString, text);
    QFETCH(QByteArray, frame);
    QFETCH(int, dispenseType);
    CommandBench bench;
    bench.main.setText(fm::QuelmK7FcAdd, text);
    bench.click(fm::FCK7);
    // Only the first write is compared, since the ENQ comes after it.
    QCOMPARE(bench.port.written().first().bytes, frame);
    QCOMPARE(bench.state.DispenseType, dispenseType);
    QCOMPARE(bench.main.text(fm::LabelK75), QStringLiteral("1"));
}

// The text must match a listed position exactly: case counts and blanks are not trimmed, so "Out "
// is refused although "Out" is valid.
void CardCommandsTest::unlistedPosition_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("lower case") << "to the door";
    QTest::newRow("empty") << "";
    QTest::newRow("trailing blank") << "Out ";
}

void CardCommandsTest::unlistedPosition() {
    QFETCH(QString, text);
    CommandBench bench;
    // Target 2 must survive, as the failed lookup ends the handler before the target is stored or
    // a frame is sent.
    bench.state.DispenseType = 2;
    bench.state.DispensePending = true;
    bench.main.setText(fm::QuelmK7FcAdd, text);
    bench.click(fm::FCK7);

    QCOMPARE(bench.prompts.messages,
             (QList<ScriptedPrompts::Message>{
                 {"Please Choose the Dispensing Position", "Caution", PromptIcon::Exclamation}}));
    QVERIFY(bench.port.written().isEmpty());
    QCOMPARE(bench.state.DispenseType, 2);
    QCOMPARE(bench.main.text(fm::LabelK75), QStringLiteral("0"));
    // What came before the lookup has been done; the console is free again.
    QVERIFY(!bench.state.DispensePending);
    QVERIFY(bench.lines().isEmpty());
    QVERIFY(bench.state.CommandIdle);
    QVERIFY(bench.poll->isEnabled());
    QVERIFY(bench.main.isEnabled(fm::FakaK7));
}

// "Dispense(DC)" starts the running test of the capture mode, the hidden FC0 that of the out
// mode; "Capture(CP)" never does.
void CardCommandsTest::automaticTestFlags_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("captureMode");
    QTest::addColumn<bool>("running");
    QTest::newRow("DC in capture mode") << fm::FakaK7 << true << true;
    QTest::newRow("DC in out mode") << fm::FakaK7 << false << false;
    QTest::newRow("FC0 in out mode") << fm::OutAutoK7 << false << true;
    QTest::newRow("FC0 in capture mode") << fm::OutAutoK7 << true << false;
    QTest::newRow("CP in capture mode") << fm::ShoukaK7 << true << false;
    QTest::newRow("FC in capture mode") << fm::FCK7 << true << false;
}

void CardCommandsTest::automaticTestFlags() {
    QFETCH(QString, button);
    QFETCH(bool, captureMode);
    QFETCH(bool, running);
    CommandBench bench;
    // Exactly one mode is set in each row, so a button of the other mode shows that it checks its
    // own flag and not just that some test was chosen.
    bench.state.AutoModeCapture = captureMode;
    bench.state.AutoModeOut = !captureMode;
    bench.click(button);
    QCOMPARE(bench.state.AutoRunning, running);
}

void CardCommandsTest::reset_data() {
    QTest::addColumn<bool>("acknowledged");
    QTest::newRow("acknowledged") << true;
    QTest::newRow("no acknowledge") << false;
}

void CardCommandsTest::reset() {
    QFETCH(bool, acknowledged);
    CommandBench bench;
    bench.acknowledge = acknowledged;
    // Everything is first put into the opposite of what Reset should leave: buttons disabled, stop
    // enabled, step timers armed and flags set. A step that Reset missed would therefore fail a
    // check.
    for (const QString& button : FakamainForm::disconnectionButtons()) {
        bench.main.setEnabled(button, false);
    }
    bench.main.setEnabled(fm::AutostopK7, true);
    bench.main.setEnabled(fm::CloseComK7, false);
    for (Timer* step : {bench.dispenseStep.get(), bench.outStep.get(), bench.captureStep.get()}) {
        step->setInterval(3000);
        step->setEnabled(true);
    }
    bench.state.DispensePending = bench.state.CapturePending = true;
    bench.state.LastOpDispense = true;
    bench.state.AutoRunning = true;
    bench.state.AutoCount = 4;
    bench.state.DispenseType = 2;
    bench.program.DispenseAllowed = false;
    bench.main.setText(fm::LabelK75, "9");
    bench.click(fm::RSK7);

    QCOMPARE(bench.port.written().first().bytes, QByteArray::fromHex("0252530300"));
    // The box depends on the acknowledge, but the checks after it hold for both rows. The operator
    // gets a usable form back even when the dispenser is silent.
    QCOMPARE(bench.prompts.messages, acknowledged ? QList<ScriptedPrompts::Message>{kResetBox}
                                                  : QList<ScriptedPrompts::Message>{});
    for (const QString& button : {fm::FakaK7, fm::ShoukaK7, fm::FCK7, fm::AutofakaK7, fm::RFK7,
                                  fm::RSK7, fm::CSK7, fm::APK7, fm::CloseComK7}) {
        QVERIFY2(bench.main.isEnabled(button), qPrintable(button));
    }
    // The stop button was enabled above, so Reset must have switched it off. The other two have to
    // end up disabled in both rows.
    for (const QString& button : {fm::AutostopK7, fm::INK7, fm::SIK7}) {
        QVERIFY2(!bench.main.isEnabled(button), qPrintable(button));
    }
    QVERIFY(!bench.dispenseStep->isEnabled());
    QVERIFY(!bench.outStep->isEnabled());
    QVERIFY(!bench.captureStep->isEnabled());
    QVERIFY(!bench.state.DispensePending);
    QVERIFY(!bench.state.CapturePending);
    QVERIFY(!bench.state.LastOpDispense);
    QVERIFY(bench.lines().isEmpty());
    QVERIFY(bench.state.CommandIdle);
    QVERIFY(bench.poll->isEnabled());
    QCOMPARE(bench.poll->interval(), 1000);
    // What Reset leaves alone.
    QVERIFY(bench.state.AutoRunning);
    QCOMPARE(bench.state.AutoCount, qint16(4));
    QCOMPARE(bench.state.DispenseType, 2);
    QVERIFY(!bench.program.DispenseAllowed);
    QCOMPARE(bench.main.text(fm::LabelK75), QStringLiteral("9"));
}

void CardCommandsTest::busyConsoleIgnoresClicks_data() {
    QTest::addColumn<QString>("button");
    // Reset is in the list as well: even that command has to wait until the console is free.
    for (const QString& button : {fm::FakaK7, fm::FCK7, fm::ShoukaK7, fm::OutAutoK7, fm::RSK7}) {
        QTest::newRow(qPrintable(button)) << button;
    }
}

void CardCommandsTest::busyConsoleIgnoresClicks() {
    QFETCH(QString, button);
    CommandBench bench;
    // The flag belongs to whichever command is under way. A click must return without touching
    // anything and without setting it back to true, or a third command could cut in.
    bench.state.CommandIdle = false;
    bench.click(button);
    QVERIFY(bench.port.written().isEmpty());
    QVERIFY(!bench.state.CommandIdle);
    QVERIFY(bench.main.isEnabled(fm::FakaK7));
    QCOMPARE(bench.lines().size(), 1);
    QVERIFY(bench.prompts.messages.isEmpty());
}

void CardCommandsTest::setQuantitiesToZero() {
    CommandBench bench;
    for (const QString& label : FakamainForm::statisticsLabels()) {
        bench.main.setText(label, "12");
    }
    bench.state.AutoCount = 7;
    bench.state.CommandIdle = false;  // no guard
    // click() has no branch for this button, so a second CardCommands is made on the same context.
    // That works because the state lives in the bench and not in the object.
    CardCommands(bench.context(), bench.entries).CLEARDATAK7_Click();
    for (const QString& label : FakamainForm::statisticsLabels()) {
        QCOMPARE(bench.main.text(label), QStringLiteral("0"));
    }
    // Only the statistics labels are zeroed. AutoCount is the progress of an automatic test, so
    // clearing the figures in the middle of one does not lengthen it.
    QCOMPARE(bench.state.AutoCount, qint16(7));
}

QTEST_GUILESS_MAIN(CardCommandsTest)
#include "tst_card_commands.moc"
