#include "console/console.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/fakamain_controls.h"
#include "sim/simulated_port.h"
#include "support/doubles/scripted_prompts.h"
#include "support/doubles/virtual_scheduler.h"

#include <QTest>

using namespace k7;
using namespace std::chrono_literals;

namespace fm = k7::FakamainControls;
namespace comm = k7::ComPortSetK7Controls;
namespace about = k7::AboutDialogControls;

// The console against the simulated dispenser, on virtual time.
class ConsoleSimulatedTest : public QObject {
    Q_OBJECT
private slots:
    void connectAndAskForStatus();
    void wrongPortThenRightPort();
    void baudRateMismatchIsNotDetected();
    void saysWhenALostDeviceIsBack();
};

namespace {

struct SimulatedBench {
    VirtualClock clock;
    VirtualScheduler scheduler{clock};
    sim::SimulatedPort port{clock};
    ScriptedPrompts prompts;
    Console console{ConsoleSeams{port, clock, scheduler, prompts}};

    void commSetup(const QString& portText, const QString& baudText = "9600 bits/s") {
        prompts.onModal = [&](Form&) {
            console.comPortForm().setText(comm::PortCombo, portText);
            console.comPortForm().setText(comm::BaudCombo, baudText);
            console.comPortForm().click(comm::Command1);
        };
        console.mainForm().click(fm::ComSetK7);
        prompts.onModal = {};
    }
};

}  // namespace

void ConsoleSimulatedTest::connectAndAskForStatus() {
    SimulatedBench bench;
    bench.console.start();
    bench.console.aboutForm().click(about::Command2);
    bench.commSetup("COM1");

    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(bench.port.isOpen());
    QVERIFY(bench.console.mainForm().isEnabled(fm::APK7));
    QVERIFY(bench.console.readModel().polling());
    QVERIFY(bench.console.monitor().text().contains("RD: 02 53 46 "));

    bench.console.mainForm().click(fm::APK7);
    QCOMPARE(bench.console.mainForm().text(fm::QuelmK7BACKVELUE).size(), 4);
    bench.console.mainForm().click(fm::RFK7);
    QCOMPARE(bench.console.mainForm().text(fm::QuelmK7BACKVELUE).size(), 3);
    QVERIFY(bench.console.monitor().text().startsWith("SD: 02 52 46 03 15 \r\nRD: 06\r\n"));

    bench.console.mainForm().click(fm::CloseComK7);
    QVERIFY(!bench.port.isOpen());
    QVERIFY(!bench.console.mainForm().isEnabled(fm::APK7));
}

void ConsoleSimulatedTest::wrongPortThenRightPort() {
    SimulatedBench bench;
    bench.console.start();
    bench.console.aboutForm().click(about::Command2);
    bench.commSetup("COM2");
    QCOMPARE(bench.prompts.messages.size(), 1);
    QCOMPARE(bench.prompts.messages.first().text,
             QStringLiteral("Invalid Comm. Port Selection, Please Select Valid Comm. Port"));
    QVERIFY(!bench.console.mainForm().isEnabled(fm::APK7));

    bench.prompts.messages.clear();
    bench.commSetup("COM1");
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(bench.console.mainForm().isEnabled(fm::APK7));
}

void ConsoleSimulatedTest::baudRateMismatchIsNotDetected() {
    SimulatedBench bench;
    bench.console.start();
    bench.console.aboutForm().click(about::Command2);
    bench.commSetup("COM1", "19200 bits/s");
    QCOMPARE(bench.prompts.messages.size(), 1);
    QVERIFY(bench.prompts.messages.first().text.startsWith("Card Dispenser not Detected\r\n"));
    QVERIFY(!bench.port.isOpen());
}

// A device that went away (a USB adapter off the bus) is watched for; the status bar says when
// it is back, so the operator knows the cable is good and Comm Setup connects again.
void ConsoleSimulatedTest::saysWhenALostDeviceIsBack() {
    VirtualClock clock;
    VirtualScheduler scheduler{clock};
    sim::SimulatedPort port{clock};
    ScriptedPrompts prompts;
    Console console{ConsoleSeams{
        port,
        clock,
        scheduler,
        prompts,
        [](int number) {
            return number == 1 ? std::optional<PortMap::Device>({"/dev/ttyUSB0", "adapter"})
                               : std::nullopt;
        },
        {},
        [&port](const QString& path) {
            return path == QLatin1String("/dev/ttyUSB0") && !port.model().faults().unplugged;
        }}};
    console.start();
    console.aboutForm().click(about::Command2);
    prompts.onModal = [&](Form&) { console.comPortForm().click(comm::Command1); };
    console.mainForm().click(fm::ComSetK7);
    QVERIFY(port.isOpen());

    port.model().faults().unplugged = true;
    scheduler.runFor(1s);
    QVERIFY(!port.isOpen());
    const QString lost = console.mainForm().text(fm::StatusBarLine);
    QVERIFY2(!lost.contains(QStringLiteral("is back")), qPrintable(lost));
    scheduler.runFor(5s);
    QCOMPARE(console.mainForm().text(fm::StatusBarLine), lost);

    port.model().faults().unplugged = false;
    scheduler.runFor(600ms);
    QCOMPARE(console.mainForm().text(fm::StatusBarLine),
             QStringLiteral("COM1 is back: Comm Setup connects"));
    console.mainForm().click(fm::ComSetK7);
    QVERIFY(port.isOpen());
}

QTEST_GUILESS_MAIN(ConsoleSimulatedTest)
#include "tst_console_simulated.moc"
