/*
 * Checks that a RoutingSerialPort passes its calls on to one of several ports, chosen by COM
 * number: a port registered with route() for that number, or else the one given to the
 * constructor. Two tests use scripted ports that record what reaches them; the third uses real
 * QtSerialPorts on pseudo-terminals to see a device loss travel back up to a single listener. The
 * number can change only while the port is closed, so the tests close it, or lose the device,
 * before they choose another.
 */
#include "link/qt_serial_port.h"
#include "link/routing_serial_port.h"
#include "support/doubles/scripted_port.h"
#include "support/pseudo_terminal.h"

#include <QTest>

using k7::testing::PseudoTerminal;
using k7::testing::ScriptedPort;

namespace {

k7::PortMap mapToDevice(int number, const QString& path) {
    k7::PortMap map;
    map.set(number, {path, QString()});
    return map;
}

}  // namespace

class RoutingSerialPortTest : public QObject {
    Q_OBJECT

private slots:
    void eachNumberReachesItsOwnPort();
    void theNumberStaysWhileThePortIsOpen();
    void aDeviceGoneWhileIdleIsToldThroughTheRouting();
};

void RoutingSerialPortTest::eachNumberReachesItsOwnPort() {
    k7::VirtualClock clock;
    ScriptedPort devices(clock, false);
    ScriptedPort simulated(clock, false);
    k7::RoutingSerialPort port(devices);
    port.route(1, simulated);

    port.setCommPort(1);
    port.setSettings(QStringLiteral("19200e72"));
    port.open();
    port.write("AP");
    QVERIFY(simulated.isOpen());
    QCOMPARE(simulated.allWritten(), QByteArray("AP"));
    QCOMPARE(simulated.settings(), QStringLiteral("19200e72"));
    // Closed first, because an open port refuses a new number, as the next test shows.
    port.close();

    // Another number goes to the real devices, with the settings chosen so far.
    port.setCommPort(3);
    QCOMPARE(port.commPort(), 3);
    QCOMPARE(devices.commPort(), 3);
    QCOMPARE(devices.settings(), QStringLiteral("19200e72"));
    port.open();
    port.write("RF");
    QVERIFY(devices.isOpen());
    QVERIFY(!simulated.isOpen());
    // Only "RF" is here: the earlier "AP" went to the simulated port alone.
    QCOMPARE(devices.allWritten(), QByteArray("RF"));
}

void RoutingSerialPortTest::theNumberStaysWhileThePortIsOpen() {
    k7::VirtualClock clock;
    ScriptedPort devices(clock, false);
    ScriptedPort simulated(clock, false);
    k7::RoutingSerialPort port(devices);
    port.route(1, simulated);
    port.setCommPort(1);
    port.open();
    try {
        port.setCommPort(2);
        // Reached only if setCommPort did not throw; QFAIL then ends the test.
        QFAIL("an open port changed its number");
    } catch (const k7::PortError& failure) {
        QCOMPARE(failure.code(), k7::PortFailure::PortInUse);
    }
    QCOMPARE(port.commPort(), 1);
    QVERIFY(port.isOpen());
    port.close();
    try {
        // The port is closed by now, so this refusal comes from the number itself and not from an
        // open port.
        port.setCommPort(9);
        QFAIL("COM9 was accepted");
    } catch (const k7::PortError& failure) {
        QCOMPARE(failure.code(), k7::PortFailure::NoSuchPort);
    }
}

void RoutingSerialPortTest::aDeviceGoneWhileIdleIsToldThroughTheRouting() {
    PseudoTerminal firstDevice;
    PseudoTerminal secondDevice;
    k7::QtSerialPort devices(mapToDevice(2, firstDevice.slavePath()));
    k7::QtSerialPort routedLater(mapToDevice(3, secondDevice.slavePath()));
    k7::RoutingSerialPort port(devices);
    QStringList told;
    port.setDeviceLostListener([&](const k7::PortError& failure) {
        // A mismatch leaves only this lambda, before the message is appended, so the size check
        // below fails as well.
        QCOMPARE(failure.code(), k7::PortFailure::DeviceLost);
        told.append(failure.message());
    });
    port.route(3, routedLater);  // after the listener: it hears of this one too

    port.setCommPort(2);
    port.open();
    firstDevice.unplug();
    // QTRY_COMPARE keeps the event loop running while it repeats the check, and the loss is
    // noticed through that loop.
    QTRY_COMPARE(told.size(), 1);
    QVERIFY(told.last().startsWith(firstDevice.slavePath()));
    QVERIFY(!port.isOpen());

    // No close() is needed here: the loss has already closed the port, so the number may change.
    port.setCommPort(3);
    port.open();
    secondDevice.unplug();
    QTRY_COMPARE(told.size(), 2);
    QVERIFY(told.last().startsWith(secondDevice.slavePath()));
    QVERIFY(!port.isOpen());
}

QTEST_MAIN(RoutingSerialPortTest)
#include "tst_routing_serial_port.moc"
