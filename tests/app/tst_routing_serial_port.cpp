#include "app/routing_serial_port.h"
#include "support/scripted_port.h"

#include <QTest>

using k7::testing::ScriptedPort;

class RoutingSerialPortTest : public QObject {
    Q_OBJECT

private slots:
    void eachNumberReachesItsOwnPort();
    void theNumberStaysWhileThePortIsOpen();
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
        QFAIL("an open port changed its number");
    } catch (const k7::PortError& failure) {
        QCOMPARE(failure.code(), k7::PortFailure::PortInUse);
    }
    QCOMPARE(port.commPort(), 1);
    QVERIFY(port.isOpen());
    port.close();
    try {
        port.setCommPort(9);
        QFAIL("COM9 was accepted");
    } catch (const k7::PortError& failure) {
        QCOMPARE(failure.code(), k7::PortFailure::NoSuchPort);
    }
}

QTEST_MAIN(RoutingSerialPortTest)
#include "tst_routing_serial_port.moc"
