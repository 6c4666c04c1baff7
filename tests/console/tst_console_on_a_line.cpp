// The console with its real serial adapter and timers against k7sim on a pseudo-terminal, in
// real time: the poll runs from the event loop, and the device can go away under it.

#include "console/console.h"
#include "console/console_internals.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/door_dialog_controls.h"
#include "forms/fakamain_controls.h"
#include "link/port_map.h"
#include "link/qt_serial_port.h"
#include "platform/clock.h"
#include "platform/timers.h"
#include "support/doubles/scripted_prompts.h"
#include "support/ordinary_user.h"
#include "support/pseudo_terminal.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace fm = k7::FakamainControls;
namespace comm = k7::ComPortSetK7Controls;
namespace doorSi = k7::DoorSiControls;
namespace doorSet = k7::DoorSetControls;
namespace about = k7::AboutDialogControls;

class ConsoleOnALineTest : public QObject {
    Q_OBJECT
private slots:
    void pollFollowsADispense();
    void deviceGoneWhileIdleIsToldOnce_data();
    void deviceGoneWhileIdleIsToldOnce();
    void automaticTestInOutMode();
    void doorModeThenBaudRate();
    void deviceGoneInTheMiddleOfAnAutomaticTest();
    void portThatCannotBeOpened_data();
    void portThatCannotBeOpened();
    void deviceWithoutPermission();
};

namespace {

struct LineBench {
    QProcess simulator;
    k7::QtSerialPort port;
    k7::SystemClock clock;
    k7::QtTimerFactory timers;
    k7::ScriptedPrompts prompts;
    k7::Console console{k7::ConsoleSeams{port, clock, timers, prompts}};
    int statusBarChanges = 0;

    // k7sim's device stands behind COM1; with a link path, COM1 is that link, which k7sim
    // points at its device, so a k7sim started again is found at the same place.
    explicit LineBench(const QString& linkPath = {}) : linkPath_(linkPath) {
        startSimulator();
        k7::PortMap map;
        map.set(1, {linkPath.isEmpty() ? devicePath_ : linkPath, QString()});
        port.setPortMap(map);
        QObject::connect(
            &console.mainForm(), &k7::Form::controlChanged,
            [this](const QString& name) { statusBarChanges += name == fm::StatusBarLine ? 1 : 0; });
        console.start();
        console.aboutForm().click(about::Command2);
        prompts.onModal = [this](k7::Form&) { console.comPortForm().click(comm::Command1); };
        console.mainForm().click(fm::ComSetK7);
        prompts.onModal = {};
    }
    ~LineBench() {
        simulator.kill();
        simulator.waitForFinished(5000);
    }

    void startSimulator() {
        QStringList arguments = {QStringLiteral("--no-control"), QStringLiteral("--dispense-time"),
                                 QStringLiteral("300"), QStringLiteral("--capture-time"),
                                 QStringLiteral("300")};
        if (!linkPath_.isEmpty()) {
            arguments << QStringLiteral("--link") << linkPath_;
        }
        simulator.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../src/k7sim"),
                        arguments);
        simulator.waitForReadyRead(5000);
        devicePath_ = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    }

    QStringList lines() { return console.mainForm().items(fm::ListK71); }

    QString linkPath_;
    QString devicePath_;

    void commSetup(const QString& baud) {
        prompts.onModal = [this, baud](k7::Form&) {
            console.comPortForm().setText(comm::BaudCombo, baud);
            console.comPortForm().click(comm::Command1);
        };
        console.mainForm().click(fm::ComSetK7);
        prompts.onModal = {};
    }
};

}  // namespace

void ConsoleOnALineTest::pollFollowsADispense() {
    LineBench bench;
    QVERIFY(bench.console.readModel().polling());
    bench.console.mainForm().click(fm::FakaK7);
    QTRY_VERIFY_WITH_TIMEOUT(bench.lines().contains(QStringLiteral("Card Dispense Success")), 5000);
    QCOMPARE(bench.console.mainForm().text(fm::LabelK76), QStringLiteral("1"));
    QVERIFY(bench.console.mainForm().isVisible(fm::LineK722));
    QVERIFY(bench.prompts.messages.isEmpty());
}

// The device goes away while nothing talks to it: with the poll stopped (a dispenser that
// acknowledged the probe and sent nothing leaves it so), or between two polls.
void ConsoleOnALineTest::deviceGoneWhileIdleIsToldOnce_data() {
    QTest::addColumn<bool>("polling");
    QTest::newRow("poll stopped") << false;
    QTest::newRow("poll running") << true;
}

void ConsoleOnALineTest::deviceGoneWhileIdleIsToldOnce() {
    QFETCH(bool, polling);
    LineBench bench;
    QVERIFY(bench.port.isOpen());
    k7::ConsoleInternals(bench.console).TimerK7().setEnabled(polling);
    QTest::qWait(150);
    bench.simulator.kill();
    bench.simulator.waitForFinished(5000);

    QTRY_VERIFY_WITH_TIMEOUT(!bench.port.isOpen(), 3000);
    QTest::qWait(300);
    const QString reason = bench.console.mainForm().text(fm::StatusBarLine);
    QVERIFY2(reason.contains(QStringLiteral("went away")), qPrintable(reason));
    QCOMPARE(bench.statusBarChanges, 1);
    // The next exchange finds the port closed: one box, and the poll stops.
    if (!polling) {
        k7::ConsoleInternals(bench.console).TimerK7().setEnabled(true);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!bench.console.readModel().polling(), 3000);
    QCOMPARE(bench.prompts.messages.size(), 1);
    QCOMPARE(bench.prompts.messages.first().text, QStringLiteral("Setup Comm. Port first"));
    QVERIFY(k7::ConsoleInternals(bench.console).state().CommandIdle);
}

// Two cards pushed out, with the real 3-second step between them.
void ConsoleOnALineTest::automaticTestInOutMode() {
    LineBench bench;
    k7::FakamainForm& form = bench.console.mainForm();
    form.setChecked(fm::CheckK71, true);
    form.click(fm::CheckK71);
    form.setText(fm::TextK71, QStringLiteral("2"));
    form.setChecked(fm::OptionK72_0, false);
    form.setChecked(fm::OptionK72_1, true);
    form.click(fm::AutofakaK7);
    QVERIFY(form.isEnabled(fm::AutostopK7));
    QTRY_VERIFY_WITH_TIMEOUT(!form.isEnabled(fm::AutostopK7), 10000);
    QCOMPARE(form.text(fm::LabelK75), QStringLiteral("2"));
    QCOMPARE(form.text(fm::LabelK76), QStringLiteral("2"));
    QCOMPARE(k7::ConsoleInternals(bench.console).state().AutoCount, qint16(2));
    QVERIFY(bench.prompts.messages.isEmpty());
}

// The door mode set and read back, then the rate changed: the old rate no longer reaches the
// dispenser, the new one does.
void ConsoleOnALineTest::doorModeThenBaudRate() {
    LineBench bench;
    k7::FakamainForm& form = bench.console.mainForm();
    bench.prompts.onModal = [](k7::Form& dialog) {
        if (dialog.objectName() == QLatin1String("QuelmK7DoorSetForm")) {
            dialog.click(doorSet::Option3);
        }
        dialog.click(doorSi::Command1);  // OK: both door dialogs name it alike
    };
    form.click(fm::INK7);
    QCOMPARE(bench.prompts.messages.size(), 1);
    QCOMPARE(bench.prompts.messages.first().text, QStringLiteral("Door Setting Success"));
    form.click(fm::SIK7);
    QCOMPARE(k7::ConsoleInternals(bench.console).programState().DoorSetting, quint8('2'));
    bench.prompts.onModal = {};

    form.setText(fm::cmbBautK7, QStringLiteral("19200"));
    form.click(fm::CSK7);
    QCOMPARE(bench.prompts.messages.size(), 2);
    QCOMPARE(bench.prompts.messages.last().title, QStringLiteral("Information"));
    QVERIFY(!bench.port.isOpen());

    bench.commSetup(QStringLiteral("9600 bits/s"));
    QCOMPARE(bench.prompts.messages.size(), 3);
    QVERIFY(bench.prompts.messages.last().text.startsWith(QStringLiteral("Card Dispenser not")));
    bench.commSetup(QStringLiteral("19200 bits/s"));
    QCOMPARE(bench.prompts.messages.size(), 3);
    QVERIFY(form.isEnabled(fm::APK7));
}

// The device goes away while an automatic test waits for its next step: the operator is told
// once, the test and the poll stop and the counters keep what they counted. When the device is
// back, "Comm Setup" and OK carry on without a restart.
void ConsoleOnALineTest::deviceGoneInTheMiddleOfAnAutomaticTest() {
    QTemporaryDir dir;
    LineBench bench(dir.filePath(QStringLiteral("dispenser")));
    k7::FakamainForm& form = bench.console.mainForm();
    QVERIFY(bench.port.isOpen());
    form.setChecked(fm::CheckK71, true);
    form.click(fm::CheckK71);
    form.click(fm::AutofakaK7);
    QTRY_COMPARE_WITH_TIMEOUT(k7::ConsoleInternals(bench.console).state().AutoCount, qint16(1),
                              5000);
    QVERIFY(k7::ConsoleInternals(bench.console).shoukatimeK7().isEnabled());

    bench.simulator.kill();
    bench.simulator.waitForFinished(5000);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isEnabled(fm::AutostopK7), 5000);
    // Long enough for the armed capture step to have fired.
    QTest::qWait(3500);
    QCOMPARE(bench.prompts.messages.size(), 1);
    QCOMPARE(bench.prompts.messages.first().text, QStringLiteral("Setup Comm. Port first"));
    QVERIFY(form.text(fm::StatusBarLine).contains(QStringLiteral("went away")));
    QVERIFY(!bench.port.isOpen());
    QVERIFY(!bench.console.readModel().testAccepted());
    QVERIFY(!bench.console.readModel().polling());
    QVERIFY(!k7::ConsoleInternals(bench.console).shoukatimeK7().isEnabled());
    QVERIFY(!k7::ConsoleInternals(bench.console).fakatimeK71().isEnabled());
    QCOMPARE(form.text(fm::LabelK75), QStringLiteral("1"));
    QCOMPARE(form.text(fm::LabelK76), QStringLiteral("1"));

    bench.startSimulator();
    bench.commSetup(QStringLiteral("9600 bits/s"));
    QCOMPARE(bench.prompts.messages.size(), 1);
    QVERIFY(bench.port.isOpen());
    QVERIFY(bench.console.readModel().polling());
    form.click(fm::APK7);
    QCOMPARE(form.text(fm::QuelmK7BACKVELUE).size(), 4);
}

namespace {

// "Comm Setup" and OK on COM1 with the console's real adapter, mapped to the given device.
struct DeviceBench {
    k7::QtSerialPort port;
    k7::SystemClock clock;
    k7::QtTimerFactory timers;
    k7::ScriptedPrompts prompts;
    k7::Console console{k7::ConsoleSeams{port, clock, timers, prompts}};

    explicit DeviceBench(const QString& device) {
        k7::PortMap map;
        map.set(1, {device, QString()});
        port.setPortMap(map);
        console.start();
        console.aboutForm().click(about::Command2);
    }
    void commSetup() {
        prompts.onModal = [this](k7::Form&) {
            console.comPortForm().click(comm::Command1);
            console.comPortForm().click(comm::Command2);
        };
        console.mainForm().click(fm::ComSetK7);
        prompts.onModal = {};
    }
};

}  // namespace

// A device held by another program, and one that is not there: each has its box.
void ConsoleOnALineTest::portThatCannotBeOpened_data() {
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("box");
    QTest::newRow("held by another program")
        << true
        << "The Comm. Port has been Used for One Quipment, Please Select Another Comm. Port";
    QTest::newRow("no such device")
        << false << "Invalid Comm. Port Selection, Please Select Valid Comm. Port";
}

void ConsoleOnALineTest::portThatCannotBeOpened() {
    QFETCH(bool, held);
    QFETCH(QString, box);
    k7::testing::PseudoTerminal pty;
    k7::PortMap otherMap;
    otherMap.set(1, {pty.slavePath(), QString()});
    k7::QtSerialPort otherProgram(otherMap);
    if (held) {
        otherProgram.open();
    }
    DeviceBench bench(held ? pty.slavePath() : QStringLiteral("/dev/no-such-dispenser"));
    bench.commSetup();
    QCOMPARE(bench.prompts.messages.size(), 1);
    QCOMPARE(bench.prompts.messages.first().text, box);
    QVERIFY(!bench.port.isOpen());
    QVERIFY(!bench.console.mainForm().isEnabled(fm::APK7));
    QVERIFY(!bench.console.readModel().polling());
}

// A device the user may not open: no box of its own, the reason in the status bar line.
void ConsoleOnALineTest::deviceWithoutPermission() {
    k7::testing::PseudoTerminal pty;
    const QString device = pty.slavePath();
    // Root may open anything.
    QVERIFY(k7::testing::holdsAsOrdinaryUser([&device] {
        DeviceBench bench(device);
        bench.commSetup();
        const QString reason = bench.console.mainForm().text(fm::StatusBarLine);
        return bench.prompts.messages.isEmpty() && !bench.port.isOpen() &&
               reason.contains(QStringLiteral("Permission denied")) && reason.contains(device) &&
               reason.contains(QStringLiteral("dialout"));
    }));
}

QTEST_GUILESS_MAIN(ConsoleOnALineTest)
#include "tst_console_on_a_line.moc"
