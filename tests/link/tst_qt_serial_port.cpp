#include "link/device_link.h"
#include "link/monitor_text.h"
#include "link/qt_serial_port.h"
#include "support/doubles/scripted_prompts.h"
#include "support/ordinary_user.h"
#include "support/pseudo_terminal.h"

#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace k7;
using namespace std::chrono_literals;
using k7::testing::PseudoTerminal;

namespace {

PortMap mapCom1To(const QString& path) {
    PortMap map;
    map.set(1, {path, QString()});
    return map;
}

std::optional<PortError> failureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const PortError& failure) {
        return failure;
    }
    return std::nullopt;
}

int failureCode(const std::function<void()>& operation) {
    const std::optional<PortError> failure = failureOf(operation);
    return failure ? failure->code() : 0;
}

}  // namespace

class QtSerialPortTest : public QObject {
    Q_OBJECT
private slots:
    void everyByteValuePassesBothWays();
    void missingDevice_data();
    void missingDevice();
    void deviceHeldByAnotherPort_data();
    void deviceHeldByAnotherPort();
    void deviceLockedByAnotherProgram();
    void operationsOnAClosedPort_data();
    void operationsOnAClosedPort();
    void malformedSettingsText_data();
    void malformedSettingsText();
    void portNumberChecks();
    void unpluggedDeviceClosesThePortOnce();
    void deviceGoneWhileIdleClosesThePortAndTellsOnce();
    void deviceGoneDuringAWaitIsReportedByTheWaitAlone();
    void permissionDeniedNamesTheDevice();
    void exchangeWithAPeerOnThePseudoTerminal();
};

void QtSerialPortTest::everyByteValuePassesBothWays() {
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    QtSerialPort port(mapCom1To(pty.slavePath()));
    port.open();
    QByteArray all;
    for (int i = 0; i < 256; ++i) {
        all.append(static_cast<char>(i));
    }

    port.write(all);
    QCOMPARE(pty.read(all.size(), 2s), all);

    pty.write(all);
    QByteArray received;
    while (received.size() < all.size() && port.waitForInput(2s)) {
        received += port.readAll();
    }
    QCOMPARE(received, all);
    QCOMPARE(port.receivedCount(), 0);
}

void QtSerialPortTest::missingDevice_data() {
    QTest::addColumn<int>("number");
    QTest::newRow("device does not exist") << 1;
    QTest::newRow("nothing mapped") << 2;
}

void QtSerialPortTest::missingDevice() {
    QFETCH(int, number);
    QtSerialPort port(mapCom1To("/dev/ttyUSB-not-there"));
    port.setCommPort(number);
    QCOMPARE(failureCode([&] { port.open(); }), PortFailure::NoSuchPort);
    QVERIFY(!port.isOpen());
}

void QtSerialPortTest::deviceHeldByAnotherPort_data() {
    // How many symbolic links lead the second port to the device, as /dev/serial/by-id/… does.
    QTest::addColumn<int>("links");
    QTest::newRow("the same path") << 0;
    QTest::newRow("a link to the device") << 1;
    QTest::newRow("a link to a link") << 2;
}

void QtSerialPortTest::deviceHeldByAnotherPort() {
    QFETCH(int, links);
    PseudoTerminal pty;
    QTemporaryDir folder;
    QString secondPath = pty.slavePath();
    for (int link = 0; link < links; ++link) {
        const QString linkPath = folder.filePath(QStringLiteral("link%1").arg(link));
        QVERIFY(QFile::link(secondPath, linkPath));
        secondPath = linkPath;
    }
    QtSerialPort first(mapCom1To(pty.slavePath()));
    QtSerialPort second(mapCom1To(secondPath));
    first.open();

    // Refused for root as well, who passes the terminal's exclusive mode by.
    const std::optional<PortError> refused = failureOf([&] { second.open(); });
    QVERIFY(refused.has_value());
    QCOMPARE(refused->code(), PortFailure::PortInUse);
    const QString named =
        links == 0 ? pty.slavePath() : QStringLiteral("%1 (%2)").arg(secondPath, pty.slavePath());
    // The holder named: here this very process, whose first port holds the device.
    QVERIFY2(refused->message().startsWith(
                 named + QStringLiteral(" is in use by another program (process %1): ")
                             .arg(QCoreApplication::applicationPid())),
             refused->what());
    QVERIFY(!second.isOpen());
    QCOMPARE(failureCode([&] { first.open(); }), PortFailure::PortInUse);  // already open

    first.close();
    second.open();
    QVERIFY(second.isOpen());
    second.write("x");
    QCOMPARE(pty.read(1, 2s), QByteArray("x"));
}

// A program that locks the device itself rather than writing a lock file.
void QtSerialPortTest::deviceLockedByAnotherProgram() {
    PseudoTerminal pty;
    const int held = ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    QtSerialPort port(mapCom1To(pty.slavePath()));
    const std::optional<PortError> refused = failureOf([&] { port.open(); });
    QVERIFY(refused.has_value());
    QCOMPARE(refused->code(), PortFailure::PortInUse);
    QVERIFY2(refused->message().contains(
                 QStringLiteral("in use by another program (process %1): it holds a lock on the "
                                "device")
                     .arg(QCoreApplication::applicationPid())),
             refused->what());
    QVERIFY(!port.isOpen());

    ::close(held);
    port.open();
    QVERIFY(port.isOpen());
}

void QtSerialPortTest::operationsOnAClosedPort_data() {
    QTest::addColumn<int>("operation");
    QTest::newRow("write") << 0;
    QTest::newRow("received count") << 1;
    QTest::newRow("read all") << 2;
    QTest::newRow("wait for input") << 3;
}

void QtSerialPortTest::operationsOnAClosedPort() {
    QFETCH(int, operation);
    PseudoTerminal pty;
    QtSerialPort port(mapCom1To(pty.slavePath()));
    port.open();
    port.close();
    port.close();  // closing twice is harmless
    const std::function<void()> operations[] = {
        [&] { port.write("x"); }, [&] { port.receivedCount(); }, [&] { port.readAll(); },
        [&] { port.waitForInput(10ms); }};
    QCOMPARE(failureCode(operations[operation]), PortFailure::PortNotOpen);
}

void QtSerialPortTest::malformedSettingsText_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("no parity") << "960081";
    QTest::newRow("unknown parity") << "9600x81";
    QTest::newRow("nine data bits") << "9600n91";
    QTest::newRow("three stop bits") << "9600n83";
    QTest::newRow("trailing text") << "9600n81 ";
    QTest::newRow("no baud") << "n81";
    // Could not be written back as it was read.
    QTest::newRow("leading zero") << "09600n81";
    QTest::newRow("rate 1 with a leading zero") << "01n81";
    QTest::newRow("line end") << "9600n81\n";
}

void QtSerialPortTest::malformedSettingsText() {
    QFETCH(QString, text);
    QtSerialPort port;
    port.setSettings("38400e72");
    QCOMPARE(failureCode([&] { port.setSettings(text); }), PortFailure::BadSettings);
    QCOMPARE(port.settings(), QString("38400e72"));
}

void QtSerialPortTest::portNumberChecks() {
    PseudoTerminal pty;
    QtSerialPort port(mapCom1To(pty.slavePath()));
    QCOMPARE(failureCode([&] { port.setCommPort(0); }), PortFailure::NoSuchPort);
    QCOMPARE(failureCode([&] { port.setCommPort(9); }), PortFailure::NoSuchPort);
    port.open();
    QCOMPARE(failureCode([&] { port.setCommPort(2); }), PortFailure::PortInUse);
    QCOMPARE(port.commPort(), 1);
}

void QtSerialPortTest::unpluggedDeviceClosesThePortOnce() {
    PseudoTerminal pty;
    QtSerialPort port(mapCom1To(pty.slavePath()));
    port.open();
    pty.unplug();
    QCOMPARE(failureCode([&] { port.waitForInput(500ms); }), PortFailure::DeviceLost);
    QVERIFY(!port.isOpen());
    QCOMPARE(failureCode([&] { port.write("x"); }), PortFailure::PortNotOpen);
    QCOMPARE(failureCode([&] { port.receivedCount(); }), PortFailure::PortNotOpen);
}

void QtSerialPortTest::deviceGoneWhileIdleClosesThePortAndTellsOnce() {
    PseudoTerminal pty;
    QtSerialPort port(mapCom1To(pty.slavePath()));
    std::vector<PortError> told;
    port.setDeviceLostListener([&](const PortError& failure) { told.push_back(failure); });
    port.open();
    QCOMPARE(port.receivedCount(), 0);

    // Nobody uses the port when the device goes: only the event loop sees it.
    pty.unplug();
    QTest::qWait(300);

    QCOMPARE(told.size(), size_t(1));
    QCOMPARE(told.front().code(), PortFailure::DeviceLost);
    QVERIFY2(told.front().message().startsWith(pty.slavePath() + " went away: "),
             told.front().what());
    QVERIFY(!port.isOpen());
    QCOMPARE(failureCode([&] { port.write("x"); }), PortFailure::PortNotOpen);
    QCOMPARE(failureCode([&] { port.receivedCount(); }), PortFailure::PortNotOpen);
    QCOMPARE(failureCode([&] { port.waitForInput(10ms); }), PortFailure::PortNotOpen);
    QTest::qWait(50);
    QCOMPARE(told.size(), size_t(1));
}

void QtSerialPortTest::deviceGoneDuringAWaitIsReportedByTheWaitAlone() {
    PseudoTerminal pty;
    QtSerialPort port(mapCom1To(pty.slavePath()));
    int told = 0;
    port.setDeviceLostListener([&](const PortError&) { ++told; });
    port.open();

    std::thread unplugger([&pty] {
        std::this_thread::sleep_for(100ms);
        pty.unplug();
    });
    const int code = failureCode([&] { port.waitForInput(5s); });
    unplugger.join();

    QCOMPARE(code, PortFailure::DeviceLost);
    QVERIFY(!port.isOpen());
    QTest::qWait(100);
    QCOMPARE(told, 0);  // the wait's caller heard of it already
    QCOMPARE(failureCode([&] { port.readAll(); }), PortFailure::PortNotOpen);

    // The port opens again on a new device and is watched as before.
    PseudoTerminal replacement;
    port.setPortMap(mapCom1To(replacement.slavePath()));
    port.open();
    replacement.unplug();
    QTest::qWait(300);
    QCOMPARE(told, 1);
    QVERIFY(!port.isOpen());
}

namespace {

// Opens a pseudo-terminal the user may not touch; tells whether the failure is the right one.
bool permissionDeniedIsReported() {
    PseudoTerminal pty;
    if (!pty.isValid() || ::chmod(QFile::encodeName(pty.slavePath()).constData(), 0) != 0) {
        return false;
    }
    QtSerialPort port(mapCom1To(pty.slavePath()));
    try {
        port.open();
    } catch (const PortError& failure) {
        return failure.code() == PortFailure::PermissionDenied &&
               failure.message().contains(pty.slavePath()) && failure.message().contains("dialout");
    }
    return false;
}

}  // namespace

void QtSerialPortTest::permissionDeniedNamesTheDevice() {
    // Root may open anything.
    QVERIFY(k7::testing::holdsAsOrdinaryUser(permissionDeniedIsReported));
}

void QtSerialPortTest::exchangeWithAPeerOnThePseudoTerminal() {
    PseudoTerminal pty;
    QtSerialPort port(mapCom1To(pty.slavePath()));
    port.open();
    SystemClock clock;
    Waiter waiter(clock);
    MonitorText monitor;
    ScriptedPrompts prompts;
    DeviceLink link(port, waiter, monitor, prompts);

    pty.write(QByteArray(1, 0x06));  // waiting already: the exchange reads it after the write
    QCOMPARE(link.Host_Command_UnitK7("AP"), ExchangeResult::Ok);
    QCOMPARE(pty.read(6, 2s), QByteArray::fromHex("024150031005"));
    QCOMPARE(monitor.text(), QString("SD: 02 41 50 03 10 \r\nRD: 06\r\nSD: 05\r\n"));
}

QTEST_GUILESS_MAIN(QtSerialPortTest)
#include "tst_qt_serial_port.moc"
