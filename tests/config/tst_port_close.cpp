/*
 * Closing the serial port and changing the dispenser's baud rate are tested together, because an
 * acknowledged rate change ends in a close. The tests on HandlerBench run one handler alone, with
 * its calls to other handlers logged by name, which shows what it touches and what it leaves. The
 * tests on SimulatedConsole click through the whole console against a simulated dispenser and look
 * at the result on the form. Each test builds its own bench, so no port, flag or message carries
 * over.
 */
#include "config/baud_rate_change.h"
#include "config/port_close.h"
#include "forms/fakamain_controls.h"
#include "support/handler_bench.h"
#include "support/simulated_console.h"

#include <QTest>

using namespace k7;
using namespace k7::testing;
using namespace std::chrono_literals;

namespace fm = k7::FakamainControls;

namespace {

// Every control of the main window, as the operator sees it.
QList<ControlState> everything(const Form& form) {
    // The list holds copies, so a snapshot taken before a click stays as it was and can be
    // compared with one taken after.
    QList<ControlState> states;
    for (const QString& name : form.controlNames()) {
        states.append(form.control(name));
    }
    return states;
}

}  // namespace

class PortCloseTest : public QObject {
    Q_OBJECT
private slots:
    void commCloseTwice();
    void commCloseLeavesTheFlagsAlone();
    void baudRateCommands_data();
    void baudRateCommands();
    void baudRateNotAcknowledged();
    void reconnectAtTheNewRate();
};

// One card is dispensed first so that the count and the list hold something to clear. On a fresh
// window the checks for zero and empty would pass even if the close cleared nothing.
void PortCloseTest::commCloseTwice() {
    SimulatedConsole live;
    live.commSetup();
    live.form().click(fm::FakaK7);
    live.scheduler.runFor(3s);
    QCOMPARE(live.form().text(fm::LabelK76), QStringLiteral("1"));
    QVERIFY(!live.form().items(fm::ListK71).isEmpty());

    live.form().click(fm::CloseComK7);
    QVERIFY(!live.port.isOpen());
    QVERIFY(live.form().items(fm::ListK71).isEmpty());
    QVERIFY(!live.console.readModel().polling());
    for (const QString& label : FakamainForm::statisticsLabels()) {
        QCOMPARE(live.form().text(label), QStringLiteral("0"));
    }
    for (const QString& button : FakamainForm::disconnectionButtons()) {
        QVERIFY2(!live.form().isEnabled(button), qPrintable(button));
    }
    QVERIFY(live.form().isEnabled(fm::ComSetK7));
    QVERIFY(live.form().isEnabled(fm::CloseComK7));
    // The drawing keeps the last reply's card.
    QVERIFY(live.form().isVisible(fm::LineK722));

    const QList<ControlState> closed = everything(live.form());
    // The close button stays enabled after a close, so a second click can happen and must change
    // no control and raise no box.
    live.form().click(fm::CloseComK7);
    QCOMPARE(everything(live.form()), closed);
    QVERIFY(live.prompts.messages.isEmpty());
}

void PortCloseTest::commCloseLeavesTheFlagsAlone() {
    HandlerBench bench;
    // The flags and the step timer start away from their resting values, so a close that reset one
    // of them would show. Of the two timers only the poll may stop.
    bench.state.DispensePending = true;
    bench.state.AutoRunning = true;
    bench.state.CommandIdle = false;
    bench.outStep->setInterval(3000);
    bench.outStep->setEnabled(true);
    bench.poll->setEnabled(true);
    PortClose(bench.context(), bench.entries).CloseComK7_Click();
    QVERIFY(!bench.port.isOpen());
    QVERIFY(!bench.poll->isEnabled());
    QCOMPARE(bench.entries.calls, QStringList{"Set q'ty to Zero"});
    QVERIFY(bench.state.DispensePending);
    QVERIFY(bench.state.AutoRunning);
    QVERIFY(!bench.state.CommandIdle);
    QVERIFY(bench.outStep->isEnabled());
}

// The rate text picks the command; one not in the list sends a frame with no text.
void PortCloseTest::baudRateCommands_data() {
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QByteArray>("frame");
    // For 1200 the bytes are 02, the text 43 53 30, then 03, and last the XOR of those five, which
    // is 21. The third text byte climbs from 30 for 1200 to 35 for 38400. With no text, 02 and 03
    // alone give 01.
    QTest::newRow("1200") << "1200" << QByteArray::fromHex("024353300321");
    QTest::newRow("2400") << "2400" << QByteArray::fromHex("024353310320");
    QTest::newRow("4800") << "4800" << QByteArray::fromHex("024353320323");
    QTest::newRow("9600") << "9600" << QByteArray::fromHex("024353330322");
    QTest::newRow("19200") << "19200" << QByteArray::fromHex("024353340325");
    QTest::newRow("38400") << "38400" << QByteArray::fromHex("024353350324");
    QTest::newRow("typed rate not in the list") << "57600" << QByteArray::fromHex("020301");
    // The match is exact: one trailing blank is enough to make a listed rate unknown.
    QTest::newRow("blank after the rate") << "9600 " << QByteArray::fromHex("020301");
}

void PortCloseTest::baudRateCommands() {
    QFETCH(QString, rate);
    QFETCH(QByteArray, frame);
    HandlerBench bench;
    bench.main.setText(fm::cmbBautK7, rate);
    // This list line and the status text below are leftovers that the click must clear; without
    // them the two empty checks at the end would prove nothing.
    bench.main.addItem(fm::ListK71, "Card Dispense Success");
    bench.main.setText(fm::QuelmK7BACKVELUE, "0001");
    BaudRateChange(bench.context(), bench.entries).CSK7_Click();

    QCOMPARE(bench.port.written().first().bytes, frame);
    // The box quotes the combo text unchanged, trailing blank included, so the expected message is
    // built from the row's rate.
    QCOMPARE(bench.prompts.messages,
             (QList<ScriptedPrompts::Message>{{"Baud Rate Setting Success\r\nBaud Rate\r\n" + rate +
                                                   "\r\nPlease reset comm. port",
                                               "Information", PromptIcon::Information}}));
    QCOMPARE(bench.entries.calls, QStringList{"Comm Close"});
    QVERIFY(bench.lines().isEmpty());
    QVERIFY(bench.main.text(fm::QuelmK7BACKVELUE).isEmpty());
    QVERIFY(bench.state.CommandIdle);
}

void PortCloseTest::baudRateNotAcknowledged() {
    HandlerBench bench;
    bench.acknowledge = false;
    bench.main.setText(fm::cmbBautK7, "19200");
    BaudRateChange change(bench.context(), bench.entries);
    // Without an acknowledgement the rate counts as unchanged: no box, no close, and the idle flag
    // is set again so that another command can go out.
    change.CSK7_Click();
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(bench.entries.calls.isEmpty());
    QVERIFY(bench.port.isOpen());
    QVERIFY(bench.state.CommandIdle);

    // A busy console sends nothing.
    bench.state.CommandIdle = false;
    change.CSK7_Click();
    // The one command comes from the first click, so the count shows that the second click added
    // none.
    QCOMPARE(bench.commands.size(), 1);
}

void PortCloseTest::reconnectAtTheNewRate() {
    SimulatedConsole live;
    live.commSetup();
    live.form().setText(fm::cmbBautK7, "19200");
    live.form().click(fm::CSK7);
    QCOMPARE(live.prompts.messages.size(), 1);
    QCOMPARE(live.prompts.messages.first().title, QStringLiteral("Information"));
    QVERIFY(!live.port.isOpen());
    QVERIFY(!live.form().isEnabled(fm::APK7));
    // The simulated dispenser is now at 19200. The setup below that names no rate therefore fails
    // to detect it, and the one that names 19200 connects.
    QCOMPARE(live.port.model().baudRate(), 19200);

    // Emptied before each setup so that the count covers that attempt alone.
    live.prompts.messages.clear();
    live.commSetup();
    QCOMPARE(live.prompts.messages.size(), 1);
    QVERIFY(live.prompts.messages.first().text.startsWith("Card Dispenser not Detected"));
    QVERIFY(!live.form().isEnabled(fm::APK7));

    live.prompts.messages.clear();
    live.commSetup("19200 bits/s");
    QVERIFY(live.prompts.messages.isEmpty());
    QVERIFY(live.form().isEnabled(fm::APK7));
    live.form().click(fm::APK7);
    QCOMPARE(live.form().text(fm::QuelmK7BACKVELUE).size(), 4);
}

QTEST_GUILESS_MAIN(PortCloseTest)
#include "tst_port_close.moc"
