// The unattended run as the program itself, against k7sim behind Debian's ser2net on loopback:
// whole runs over RFC 2217 and raw TCP with a line capture, and 32 runs at once.

#include "support/device_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using k7::testing::builtProgram;
using k7::testing::DeviceServer;
using k7::testing::enduranceRun;
using k7::testing::SimulatorProcess;
using k7::testing::startConsole;

// Runs console processes against simulators that a device server offers over TCP, so commands
// cross the network before they reach a simulated dispenser. Each test starts its simulators
// first, because the server needs their device paths, then the server, then the consoles. The
// verdict comes from both ends: the console's exit status and the count of frames its simulator
// received. Before each test function, init skips it with the reason when no device server is
// available.
class EnduranceNetworkTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void wholeRunsOverBothKinds();
    void thirtyTwoRunsAtOnce();
};

void EnduranceNetworkTest::init() {
    QString why;
    if (!DeviceServer::available(&why)) {
        QSKIP(qPrintable(why));
    }
}

// The same run as on a local port, side by side over both kinds of port, with a capture of the
// dispenser's bytes that tshark reads back: the telnet framing is no part of it.
void EnduranceNetworkTest::wholeRunsOverBothKinds() {
    SimulatorProcess overRfc2217;
    SimulatorProcess overRaw;
    DeviceServer server;
    const quint16 rfcPort = DeviceServer::freePort();
    const quint16 rawPort = DeviceServer::freePort();
    // Each entry is a port, the device behind it and whether the port speaks RFC 2217; false means
    // raw TCP.
    QVERIFY(
        server.start({{rfcPort, overRfc2217.device(), true}, {rawPort, overRaw.device(), false}}));
    QTemporaryDir folder;
    const QString capture = folder.filePath(QStringLiteral("line.pcapng"));
    const QString csv = folder.filePath(QStringLiteral("cycles.csv"));
    QProcess first;
    startConsole(
        first, enduranceRun(DeviceServer::rfc2217(rfcPort), 3,
                            {QStringLiteral("--capture"), capture, QStringLiteral("--csv"), csv}));
    QProcess second;
    // The mode differs from the first run's, so the two simulators are checked for different
    // commands: DC on one, FC0 on the other.
    startConsole(second, enduranceRun(DeviceServer::raw(rawPort), 3,
                                      {QStringLiteral("--mode"), QStringLiteral("out")}));
    // Both processes are already running here, so waiting for them in turn still lets the runs
    // overlap.
    QVERIFY(first.waitForFinished(60000));
    QVERIFY(second.waitForFinished(60000));
    const QByteArray firstErr = first.readAllStandardError();
    QVERIFY2(first.exitCode() == 0, firstErr.constData());
    QVERIFY2(firstErr.contains("k7console: all 3 cycles done"), firstErr.constData());
    QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
    // Three cycles must give exactly three dispense frames: fewer means a lost command, more means
    // one sent twice.
    QCOMPARE(overRfc2217.received("02 44 43 03"), 3);
    QCOMPARE(overRaw.received("02 46 43 30 03"), 3);
    QFile rows(csv);
    QVERIFY(rows.open(QIODevice::ReadOnly));
    QCOMPARE(rows.readAll().count("capture,CP,success,"), 3);

    // The skip stands after the checks of the runs themselves, so those still count on a machine
    // without tshark.
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty()) {
        QSKIP("tshark is not installed: the capture is not read back");
    }
    QProcess tshark;
    // tshark prints one line a packet with the two fields separated by a tab; the checks below
    // rely on that.
    tshark.start(QStringLiteral("tshark"),
                 {QStringLiteral("-r"), capture, QStringLiteral("-T"), QStringLiteral("fields"),
                  QStringLiteral("-e"), QStringLiteral("frame.interface_description"),
                  QStringLiteral("-e"), QStringLiteral("data.data")});
    QVERIFY(tshark.waitForFinished(30000));
    const QByteArray fields = tshark.readAllStandardOutput();
    QVERIFY2(tshark.exitCode() == 0, tshark.readAllStandardError().constData());
    QVERIFY2(fields.contains(DeviceServer::rfc2217(rfcPort).toLatin1()),
             fields.left(400).constData());
    // The tab ties the match to the start of a packet's data: 02 41 50 03 must come first, with
    // nothing in front of it.
    QVERIFY2(fields.contains("\t02415003"), fields.left(400).constData());  // the AP frame
    // In telnet, ff fa 2c opens an RFC 2217 subnegotiation and ff fb is WILL; neither may show up
    // among the captured bytes.
    QVERIFY2(!fields.contains("fffa2c") && !fields.contains("fffb"), fields.left(400).constData());
}

// 32 runs at once, each on a port of its own of one device server.
void EnduranceNetworkTest::thirtyTwoRunsAtOnce() {
    constexpr int kRuns = 32;
    std::vector<std::unique_ptr<SimulatorProcess>> simulators;
    QList<DeviceServer::Connection> connections;
    for (int i = 0; i < kRuns; ++i) {
        simulators.push_back(std::make_unique<SimulatorProcess>());
        QVERIFY(!simulators.back()->device().isEmpty());
        // Even indexes get RFC 2217 and odd ones raw TCP, so 16 runs use each kind.
        connections.append({DeviceServer::freePort(), simulators.back()->device(), i % 2 == 0});
    }
    DeviceServer server;
    QVERIFY(server.start(connections));
    // QProcess can be neither copied nor moved, hence the pointers. Declared last, the runs are
    // destroyed before the server and the simulators they talk to.
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const DeviceServer::Connection& connection : std::as_const(connections)) {
        runs.push_back(std::make_unique<QProcess>());
        startConsole(*runs.back(),
                     enduranceRun(connection.rfc2217 ? DeviceServer::rfc2217(connection.port)
                                                     : DeviceServer::raw(connection.port),
                                  1));
    }
    for (int i = 0; i < kRuns; ++i) {
        QVERIFY(runs[i]->waitForFinished(90000));
        QVERIFY2(runs[i]->exitCode() == 0, runs[i]->readAllStandardError().constData());
        // Simulators and runs were filled in the same order, so index i names a matching pair. One
        // cycle means one dispense; a frame sent to the wrong port would leave a count of 0 here.
        QCOMPARE(simulators[i]->received("02 44 43 03"), 1);
    }
}

QTEST_GUILESS_MAIN(EnduranceNetworkTest)
#include "tst_endurance_network.moc"
