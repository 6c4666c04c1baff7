#include "link/device_presence.h"
#include "link/port_map.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <future>

using namespace k7;

class PortMapTest : public QObject {
    Q_OBJECT
private slots:
    void detectedPortsInStableOrder();
    void explicitPortsWin();
    void aDeviceGivenThroughALinkIsNotMappedTwice();
    void malformedOptionsAreReported_data();
    void malformedOptionsAreReported();
    void describesEachMappedPort();
    void atMostEightPorts();
    void systemPortsLookedUpWhileTheCallerGoesOn();
    void portsTheSystemNumbersKeepTheirNumbers();
};

void PortMapTest::detectedPortsInStableOrder() {
    const QList<PortMap::Detected> detected = {{"/dev/ttyS10", ""},
                                               {"/dev/ttyS2", ""},
                                               {"/dev/ttyACM0", "Modem"},
                                               {"/dev/ttyUSB1", "B"},
                                               {"/dev/ttyUSB0", "A"}};
    const PortMap map = PortMap::build({}, detected);
    // Every number is listed, with or without a device.
    QCOMPARE(map.describe(),
             QStringList({"COM1 = /dev/ttyUSB0 (A)", "COM2 = /dev/ttyUSB1 (B)",
                          "COM3 = /dev/ttyACM0 (Modem)", "COM4 = /dev/ttyS2", "COM5 = /dev/ttyS10",
                          "COM6 = no device", "COM7 = no device", "COM8 = no device"}));
}

void PortMapTest::explicitPortsWin() {
    const QList<PortMap::Detected> detected = {
        {"/dev/ttyUSB0", "A"}, {"/dev/ttyS0", ""}, {"/dev/ttyS1", ""}};
    const PortMap map = PortMap::build({"COM1=/dev/pts/7", "com3=/dev/ttyS1"}, detected);
    // Explicit numbers are kept; a device mapped by hand is not mapped twice.
    QCOMPARE(map.describe().mid(0, 5),
             QStringList({"COM1 = /dev/pts/7", "COM2 = /dev/ttyUSB0 (A)", "COM3 = /dev/ttyS1",
                          "COM4 = /dev/ttyS0", "COM5 = no device"}));
    QCOMPARE(map.device(1)->path, QString("/dev/pts/7"));
    QVERIFY(!map.device(5).has_value());
}

// A bench names its adapter by its /dev/serial/by-id link; the system reports the device.
void PortMapTest::aDeviceGivenThroughALinkIsNotMappedTwice() {
    if (systemComNumber(QStringLiteral("COM1"))) {
        QSKIP("this system names its serial ports by their numbers, never through links");
    }
    QTemporaryDir folder;
    const QString device = folder.filePath(QStringLiteral("ttyUSB0"));
    const QString link = folder.filePath(QStringLiteral("usb-FTDI_FT232R_A1-if00-port0"));
    QFile file(device);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(device, link));
    const PortMap map =
        PortMap::build({QStringLiteral("COM1=") + link}, {{device, "A"}, {"/dev/ttyS0", ""}});
    QCOMPARE(map.device(1)->path, link);
    QCOMPARE(map.device(2)->path, QString("/dev/ttyS0"));
    QVERIFY(!map.device(3).has_value());
}

void PortMapTest::malformedOptionsAreReported_data() {
    QTest::addColumn<QString>("option");
    QTest::newRow("no number") << "COM=/dev/ttyS0";
    QTest::newRow("number zero") << "COM0=/dev/ttyS0";
    QTest::newRow("number nine") << "COM9=/dev/ttyS0";
    QTest::newRow("no device") << "COM1=";
    QTest::newRow("no equals sign") << "COM1";
    QTest::newRow("place markers in the text") << "COM9=%1%2";
}

void PortMapTest::malformedOptionsAreReported() {
    QFETCH(QString, option);
    QStringList errors;
    const PortMap map = PortMap::build({option}, {}, &errors);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(option), qPrintable(errors.first()));
    QVERIFY2(errors.first().endsWith("with n from 1 to 8"), qPrintable(errors.first()));
    QVERIFY(map.isEmpty());
}

void PortMapTest::describesEachMappedPort() {
    QCOMPARE(PortMap::describe(1, {"/dev/ttyUSB0", "FT232R USB UART"}),
             QString("COM1 = /dev/ttyUSB0 (FT232R USB UART)"));
    QCOMPARE(PortMap::describe(8, {"/dev/ttyS3", ""}), QString("COM8 = /dev/ttyS3"));
}

void PortMapTest::atMostEightPorts() {
    QList<PortMap::Detected> detected;
    for (int i = 0; i < 12; ++i) {
        detected.append({QString("/dev/ttyUSB%1").arg(i), ""});
    }
    const PortMap map = PortMap::build({}, detected);
    QCOMPARE(map.describe().size(), 8);
    QCOMPARE(map.describe().last(), QString("COM8 = /dev/ttyUSB7"));
    QCOMPARE(map.device(8)->path, QString("/dev/ttyUSB7"));
}

// The console builds its map as it starts, before its first window: the system is asked
// once, on a thread of its own; a number given or set is answered at once, any other read waits
// for the system's answer.
void PortMapTest::systemPortsLookedUpWhileTheCallerGoesOn() {
    const QList<PortMap::Detected> detected = {
        {"/dev/ttyS0", ""}, {"/dev/ttyUSB0", "A"}, {"/dev/ttyS1", ""}};
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::atomic<int> asked = 0;
    std::atomic<bool> askedOnTheCallersThread = false;
    std::atomic<bool> gaveUpWaiting = false;
    QThread* const caller = QThread::currentThread();
    const QStringList given = {"COM2=/dev/ttyS1", "COM4=/dev/pts/3"};
    PortMap map = PortMap::buildLater(given, [&] {
        ++asked;
        askedOnTheCallersThread = QThread::currentThread() == caller;
        // A read that wrongly waits for this answer is let go after a while, and told below.
        gaveUpWaiting = answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
        return detected;
    });
    // Read and changed while the system has not answered yet.
    QCOMPARE(map.device(2)->path, QString("/dev/ttyS1"));
    map.set(4, {"simulator", "simulated K7 dispenser"});
    QCOMPARE(map.device(4)->path, QString("simulator"));
    const PortMap copy = map;
    answer.set_value();
    QVERIFY(!gaveUpWaiting);

    PortMap expected = PortMap::build(given, detected);
    expected.set(4, {"simulator", "simulated K7 dispenser"});
    QCOMPARE(map.describe(), expected.describe());
    QCOMPARE(map.describe(),
             QStringList({"COM1 = /dev/ttyUSB0 (A)", "COM2 = /dev/ttyS1", "COM3 = /dev/ttyS0",
                          "COM4 = simulator (simulated K7 dispenser)", "COM5 = no device",
                          "COM6 = no device", "COM7 = no device", "COM8 = no device"}));
    QCOMPARE(copy.device(3)->path, QString("/dev/ttyS0"));
    QCOMPARE(copy.describe(), expected.describe());
    QVERIFY(!map.isEmpty());
    QCOMPARE(asked.load(), 1);
    QVERIFY(!askedOnTheCallersThread);
}

// On Windows COM3 is the system's COM3: no port is renumbered, and one above COM8 is reached
// only by a --port of its own.
void PortMapTest::portsTheSystemNumbersKeepTheirNumbers() {
    if (!systemComNumber(QStringLiteral("COM3"))) {
        QSKIP("this system numbers no serial ports of its own");
    }
    const QList<PortMap::Detected> detected = {{"\\\\.\\COM7", "USB Serial Port"},
                                               {"COM3", "Communications Port"},
                                               {"COM1", "Communications Port"},
                                               {"COM12", "USB Serial Port"},
                                               {"com4", ""}};
    const PortMap map = PortMap::build({"COM4=COM12"}, detected);
    QCOMPARE(map.describe(), QStringList({"COM1 = COM1 (Communications Port)", "COM2 = no device",
                                          "COM3 = COM3 (Communications Port)", "COM4 = COM12",
                                          "COM5 = no device", "COM6 = no device",
                                          "COM7 = COM7 (USB Serial Port)", "COM8 = no device"}));
}

QTEST_GUILESS_MAIN(PortMapTest)
#include "tst_port_map.moc"
