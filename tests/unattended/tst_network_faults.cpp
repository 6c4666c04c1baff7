// The unattended run over the network when things go wrong, against k7sim behind Debian's
// ser2net on loopback: the device server killed and started again under --reconnect, a line
// at the wrong baud rate, and a network gone silent.

#include "support/device_server.h"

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

class NetworkFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void deviceServerRestartedUnderReconnect();
    void wrongBaudRateFindsNoDispenser();
    void networkGoneSilent();
};

void NetworkFaultsTest::init() {
    QString why;
    if (!DeviceServer::available(&why)) {
        QSKIP(qPrintable(why));
    }
}

// ser2net killed mid-run and started again: the run waits, reconnects and completes every
// cycle once.
void NetworkFaultsTest::deviceServerRestartedUnderReconnect() {
    SimulatorProcess simulator;
    const quint16 tcpPort = DeviceServer::freePort();
    const QList<DeviceServer::Connection> connections{{tcpPort, simulator.device(), true}};
    auto server = std::make_unique<DeviceServer>();
    QVERIFY(server->start(connections));
    QTemporaryDir folder;
    const QString csv = folder.filePath(QStringLiteral("cycles.csv"));
    QProcess console;
    startConsole(console, enduranceRun(DeviceServer::rfc2217(tcpPort), 2,
                                       {QStringLiteral("--reconnect"), QStringLiteral("20"),
                                        QStringLiteral("--csv"), csv}));
    QTRY_VERIFY_WITH_TIMEOUT(simulator.received("02 44 43 03") == 1, 30000);
    server->stop(true);
    QTest::qWait(1500);
    server = std::make_unique<DeviceServer>();
    QVERIFY(server->start(connections));
    QVERIFY(console.waitForFinished(60000));
    const QByteArray err = console.readAllStandardError();
    QVERIFY2(console.exitCode() == 0, err.constData());
    QVERIFY2(err.contains("went away in cycle"), err.constData());
    QVERIFY2(err.contains("is back after"), err.constData());
    // Each cycle counted once: the one the loss broke off is done again, not counted twice.
    QFile rows(csv);
    QVERIFY(rows.open(QIODevice::ReadOnly));
    QList<QByteArray> cycles;
    for (const QByteArray& row : rows.readAll().split('\n')) {
        const QList<QByteArray> fields = row.split(',');
        // The card left in the path is captured outside any cycle.
        if (fields.size() > 5 && !fields.at(2).isEmpty() && fields.at(3) == "capture" &&
            fields.at(5) == "success") {
            cycles.append(fields.at(2));
        }
    }
    QCOMPARE(cycles, (QList<QByteArray>{"1", "2"}));
}

// The line at 19200 baud sent over the connection, the dispenser at 9600: no dispenser found,
// as on a local port at the wrong rate.
void NetworkFaultsTest::wrongBaudRateFindsNoDispenser() {
    SimulatorProcess simulator;
    DeviceServer server;
    const quint16 tcpPort = DeviceServer::freePort();
    QVERIFY(server.start({{tcpPort, simulator.device(), true}}));
    QProcess console;
    startConsole(console, enduranceRun(DeviceServer::rfc2217(tcpPort), 1,
                                       {QStringLiteral("--settings"), QStringLiteral("19200n81")}));
    QVERIFY(console.waitForFinished(30000));
    const QByteArray err = console.readAllStandardError();
    QCOMPARE(console.exitCode(), 2);
    QVERIFY2(err.contains("no dispenser") || err.contains("does not answer"), err.constData());
    QCOMPARE(simulator.received("02 44 43 03"), 0);
}

// A private network namespace whose loopback drops everything while the run goes on: the
// connection stays open and nothing comes, and the run must find the device lost within the
// bound, not after the system's many minutes of retries.
void NetworkFaultsTest::networkGoneSilent() {
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("tc"),
                                       {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
            .isEmpty()) {
        QSKIP("unshare or tc is missing: no private network to silence");
    }
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")});
    if (!probe.waitForFinished(5000) || probe.exitCode() != 0) {
        QSKIP(
            "no private network namespace can be made here (unshare -n needs root or user "
            "namespaces)");
    }
    SimulatorProcess simulator;
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("ser2net.yaml"));
    {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            "connection: &silent\n  accepter: telnet(rfc2217),tcp,127.0.0.1,7411\n"
            "  connector: serialdev," +
            QFile::encodeName(simulator.device()) +
            ",9600n81,local\n  options:\n    chardelay: false\n");
    }
    // Within the namespace: the loopback up, the server, the run; once it runs, the loopback
    // silenced. The script prints the seconds from the silence to the run's end, and its status.
    const QString script =
        QStringLiteral(
            "ip link set lo up || exit 90\n"
            // ser2net looks its addresses up as only a host with a network besides the loopback
            // can: a pair of virtual interfaces gives it one.
            "ip link add k7a type veth peer name k7b && ip addr add 10.99.0.1/24 dev k7a && "
            "ip link set k7a up && ip link set k7b up || exit 92\n"
            "ser2net -n -d -c '%1' -P '%2/pid' 2>/dev/null & server=$!\n"
            "sleep 0.5\n"
            "'%3' --endurance 100 --port COM1=rfc2217://127.0.0.1:7411 2>'%2/err' & run=$!\n"
            "sleep 4\n"
            "tc qdisc add dev lo root pfifo limit 0 || { kill -9 $run $server; exit 91; }\n"
            "silenced=$(date +%s%N)\n"
            "wait $run; status=$?\n"
            "ended=$(date +%s%N)\n"
            "kill -9 $server\n"
            "echo silent-for $(( (ended - silenced) / 1000000 )) $status\n")
            .arg(config, folder.path(), builtProgram("k7console"));
    QProcess silent;
    silent.start(QStringLiteral("unshare"),
                 {QStringLiteral("-n"), QStringLiteral("bash"), QStringLiteral("-c"), script});
    QVERIFY(silent.waitForFinished(60000));
    if (silent.exitCode() == 91 || silent.exitCode() == 92) {
        QSKIP(silent.exitCode() == 91 ? "tc cannot change the private loopback here"
                                      : "no virtual network interfaces can be made here");
    }
    const QByteArray output = silent.readAllStandardOutput();
    const qsizetype line = output.indexOf("silent-for ");
    const QList<QByteArray> said =
        line < 0 ? QList<QByteArray>() : output.mid(line + 11).trimmed().split(' ');
    QFile err(folder.filePath(QStringLiteral("err")));
    QVERIFY(err.open(QIODevice::ReadOnly));
    const QByteArray runErr = err.readAll();
    QVERIFY2(said.size() == 2, (output + runErr).constData());
    const int afterMilliseconds = said.at(0).toInt();
    QCOMPARE(said.at(1).toInt(), 2);
    QVERIFY2(
        runErr.contains("connection to the dispenser was lost") || runErr.contains("went away"),
        runErr.constData());
    // The network's silence bound (3 s for the bytes written), after the pause of a step and
    // its exchange (up to 3 s and 2 s): 8 s, and a little.
    QVERIFY2(afterMilliseconds < 9000, said.at(0).constData());
    qInfo("the silent network was found after %d ms", afterMilliseconds);
}

QTEST_GUILESS_MAIN(NetworkFaultsTest)
#include "tst_network_faults.moc"
