// The network port against Debian's ser2net in front of k7sim or a pseudo-terminal the test
// plays, on loopback: the exchange over RFC 2217 and raw TCP, the line settings reaching the
// serial side, 0xFF both ways, the server going away, the server's refusals, and a server that
// takes other settings than it was asked.

#include "link/frame.h"
#include "link/network_serial_port.h"
#include "support/device_server.h"
#include "support/pseudo_terminal.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <future>
#include <thread>

using k7::NetworkSerialPort;
using k7::PortError;
using k7::PortMap;
using k7::testing::DeviceServer;
using k7::testing::PseudoTerminal;
using k7::testing::SimulatorProcess;
namespace PortFailure = k7::PortFailure;

class NetworkSerialPortTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void exchangeWithTheDispenser_data();
    void exchangeWithTheDispenser();
    void lineSettingsReachTheSerialSide();
    void baudChangeWhileOpen();
    void byteFFBothWays();
    void aLateAcknowledgeNeverAnswersTheNextFrame();
    void serverGoneIsTheDeviceLost_data();
    void serverGoneIsTheDeviceLost();
    void serverRefusals_data();
    void serverRefusals();
    void settingsTheServerDidNotTake();
    void oneAddressTwoWaysIsOnePort_data();
    void oneAddressTwoWaysIsOnePort();
};

namespace {

// A port with COM3 mapped to the address.
struct NetworkPort {
    explicit NetworkPort(const QString& address,
                         const QString& settings = QStringLiteral("9600n81"))
        : port(PortMap::build({QStringLiteral("COM3=") + address}, {})) {
        port.setCommPort(3);
        port.setSettings(settings);
    }
    NetworkSerialPort port;
};

// Reads until `count` bytes came or the time is up.
QByteArray readFor(NetworkSerialPort& port, qsizetype count, int milliseconds = 2000) {
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    while (bytes.size() < count && timer.elapsed() < milliseconds) {
        port.waitForInput(std::chrono::milliseconds(milliseconds - timer.elapsed()));
        bytes += port.readAll();
    }
    return bytes;
}

// The AP exchange: the frame, its acknowledge, the enquiry, and the status reply.
QByteArray askStatus(NetworkSerialPort& port) {
    port.write(k7::buildCommandFrame("AP"));
    const QByteArray ack = readFor(port, 1);
    if (ack != QByteArray(1, k7::Byte::ACK)) {
        return "no acknowledge: " + ack.toHex(' ');
    }
    port.write(QByteArray(1, k7::Byte::ENQ));
    return readFor(port, 9);
}

PortError openFailure(NetworkSerialPort& port) {
    try {
        port.open();
    } catch (const PortError& failure) {
        return failure;
    }
    return PortError(0, QStringLiteral("opened"));
}

// A server that speaks the COM port option but takes 4800 baud whatever it is asked.
class StubbornServer {
public:
    StubbornServer() {
        std::promise<quint16> listening;
        std::future<quint16> port = listening.get_future();
        thread_ = std::thread([&listening] { serve(listening); });
        port_ = port.get();
    }
    ~StubbornServer() { thread_.join(); }
    quint16 port() const { return port_; }

private:
    static void serve(std::promise<quint16>& listening) {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        listening.set_value(server.serverPort());
        if (!server.waitForNewConnection(5000)) {
            return;
        }
        std::unique_ptr<QTcpSocket> client(server.nextPendingConnection());
        client->write("\xff\xfd\x2c");  // DO COM-PORT-OPTION
        client->waitForBytesWritten(1000);
        QByteArray in;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 3000 && client->state() == QAbstractSocket::ConnectedState) {
            client->waitForReadyRead(100);
            in += client->readAll();
            // SET-BAUDRATE: answered with 4800.
            if (in.contains("\xff\xfa\x2c\x01")) {
                client->write(QByteArray("\xff\xfa\x2c\x65\x00\x00\x12\xc0\xff\xf0", 10));
                client->waitForBytesWritten(1000);
                in.clear();
            }
        }
    }

    quint16 port_ = 0;
    std::thread thread_;
};

}  // namespace

void NetworkSerialPortTest::init() {
    QString why;
    if (!DeviceServer::available(&why)) {
        QSKIP(qPrintable(why));
    }
}

void NetworkSerialPortTest::exchangeWithTheDispenser_data() {
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("RFC 2217") << true;
    QTest::newRow("raw TCP") << false;
}

void NetworkSerialPortTest::exchangeWithTheDispenser() {
    QFETCH(bool, rfc2217);
    SimulatorProcess simulator;
    DeviceServer server;
    const quint16 tcpPort = DeviceServer::freePort();
    QVERIFY(server.start({{tcpPort, simulator.device(), rfc2217}}));
    NetworkPort network(rfc2217 ? DeviceServer::rfc2217(tcpPort) : DeviceServer::raw(tcpPort));
    network.port.open();
    QVERIFY(network.port.isOpen());
    QCOMPARE(network.port.receivedCount(), 0);  // nothing of the server's negotiation
    const QByteArray reply = askStatus(network.port);
    QVERIFY2(reply.startsWith("\x02SF") && reply.size() == 9, reply.toHex(' ').constData());
    QCOMPARE(askStatus(network.port), reply);
    network.port.close();
    QVERIFY(!network.port.isOpen());
    // Closed cleanly: the next opening finds the port free again.
    network.port.open();
    QVERIFY(askStatus(network.port).startsWith("\x02SF"));
    QCOMPARE(simulator.received("02 41 50 03 10"), 3);
}

// The pseudo-terminal keeps eight data bits and no parity whatever it is told; the rate and the
// stop bits it keeps, and stty reads them back.
void NetworkSerialPortTest::lineSettingsReachTheSerialSide() {
    PseudoTerminal terminal;
    QVERIFY(terminal.isValid());
    DeviceServer server;
    const quint16 tcpPort = DeviceServer::freePort();
    QVERIFY(server.start({{tcpPort, terminal.slavePath(), true}}));
    NetworkPort network(DeviceServer::rfc2217(tcpPort), QStringLiteral("19200n82"));
    network.port.open();
    QProcess stty;
    stty.start(QStringLiteral("stty"),
               {QStringLiteral("-F"), terminal.slavePath(), QStringLiteral("-a")});
    QVERIFY(stty.waitForFinished(5000));
    const QByteArray said = stty.readAllStandardOutput();
    QVERIFY2(said.contains("speed 19200 baud"), said.constData());
    QVERIFY2(said.contains(" cstopb"), said.constData());
    QVERIFY2(said.contains(" -crtscts"), said.constData());
}

// The dispenser's baud change: once it acknowledged CS, the line goes to the new rate while
// the connection stays, and the dispenser answers there; at the old rate it no longer does.
void NetworkSerialPortTest::baudChangeWhileOpen() {
    SimulatorProcess simulator;
    DeviceServer server;
    const quint16 tcpPort = DeviceServer::freePort();
    QVERIFY(server.start({{tcpPort, simulator.device(), true}}));
    NetworkPort network(DeviceServer::rfc2217(tcpPort));
    network.port.open();
    network.port.write(k7::buildCommandFrame("CS4"));  // 19200 baud
    QCOMPARE(readFor(network.port, 1), QByteArray(1, k7::Byte::ACK));
    network.port.write(QByteArray(1, k7::Byte::ENQ));
    readFor(network.port, 64, 300);
    QCOMPARE(askStatus(network.port).left(3), QByteArray("no "));  // still at 9600
    network.port.setSettings(QStringLiteral("19200n81"));
    QVERIFY(askStatus(network.port).startsWith("\x02SF"));
}

// 0xFF is the Telnet escape: doubled going out, undone coming in, and sent as it is raw.
void NetworkSerialPortTest::byteFFBothWays() {
    for (const bool rfc2217 : {true, false}) {
        PseudoTerminal terminal;
        DeviceServer server;
        const quint16 tcpPort = DeviceServer::freePort();
        QVERIFY(server.start({{tcpPort, terminal.slavePath(), rfc2217}}));
        NetworkPort network(rfc2217 ? DeviceServer::rfc2217(tcpPort) : DeviceServer::raw(tcpPort));
        network.port.open();
        const QByteArray frame("\x02\xff\x03\xfe\xff\xff", 6);
        network.port.write(frame);
        QCOMPARE(terminal.read(frame.size(), std::chrono::milliseconds(2000)).toHex(' '),
                 frame.toHex(' '));
        const QByteArray answer("\xff\x06\xff\xff\x02", 5);
        terminal.write(answer);
        QCOMPARE(readFor(network.port, answer.size()).toHex(' '), answer.toHex(' '));
    }
}

// A frame that went unanswered by its deadline, and its acknowledge that comes later (held up
// by the network): it must not pass for the acknowledge of the next frame.
void NetworkSerialPortTest::aLateAcknowledgeNeverAnswersTheNextFrame() {
    PseudoTerminal terminal;
    DeviceServer server;
    const quint16 tcpPort = DeviceServer::freePort();
    QVERIFY(server.start({{tcpPort, terminal.slavePath(), true}}));
    NetworkPort network(DeviceServer::rfc2217(tcpPort));
    network.port.open();
    const QByteArray status = k7::buildCommandFrame("AP");
    network.port.write(status);
    QCOMPARE(terminal.read(status.size(), std::chrono::milliseconds(2000)), status);
    QCOMPARE(network.port.waitForInput(std::chrono::milliseconds(100)), false);  // deadline
    terminal.write(QByteArray(1, k7::Byte::ACK));                                // too late
    QTest::qWait(100);
    network.port.write(status);
    QCOMPARE(terminal.read(status.size(), std::chrono::milliseconds(2000)), status);
    QCOMPARE(network.port.waitForInput(std::chrono::milliseconds(100)), false);
    // An answered frame keeps what follows it: the reply after the enquiry.
    terminal.write(QByteArray(1, k7::Byte::ACK));
    QCOMPARE(readFor(network.port, 1), QByteArray(1, k7::Byte::ACK));
    network.port.write(QByteArray(1, k7::Byte::ENQ));
    terminal.write("\x02SF0000\x03\x14");
    network.port.write(status);
    QCOMPARE(readFor(network.port, 8), QByteArray("\x02SF0000\x03\x14"));
}

void NetworkSerialPortTest::serverGoneIsTheDeviceLost_data() {
    QTest::addColumn<bool>("idle");
    QTest::newRow("in an exchange") << false;
    QTest::newRow("idle, from the event loop") << true;
}

// ser2net killed: the link's one report within a second, as an unplugged adapter.
void NetworkSerialPortTest::serverGoneIsTheDeviceLost() {
    QFETCH(bool, idle);
    SimulatorProcess simulator;
    DeviceServer server;
    const quint16 tcpPort = DeviceServer::freePort();
    QVERIFY(server.start({{tcpPort, simulator.device(), true}}));
    NetworkPort network(DeviceServer::rfc2217(tcpPort));
    std::optional<PortError> heard;
    network.port.setDeviceLostListener([&](const PortError& lost) { heard = lost; });
    network.port.open();
    QElapsedTimer timer;
    timer.start();
    server.stop(true);
    if (idle) {
        QTRY_VERIFY_WITH_TIMEOUT(heard.has_value(), 1000);
        QCOMPARE(heard->code(), PortFailure::DeviceLost);
    } else {
        try {
            network.port.waitForInput(std::chrono::seconds(2));
            network.port.write(k7::buildCommandFrame("AP"));
            QFAIL("the port did not notice");
        } catch (const PortError& lost) {
            QCOMPARE(lost.code(), PortFailure::DeviceLost);
            QVERIFY2(lost.message().contains(QLatin1String("closed the connection")),
                     qPrintable(lost.message()));
        }
        QVERIFY(!heard);  // a loss found inside a call is that call's own failure
    }
    QVERIFY(timer.elapsed() < 1000);
    QVERIFY(!network.port.isOpen());
    QCOMPARE(openFailure(network.port).code(), PortFailure::NoSuchPort);  // refused now
}

void NetworkSerialPortTest::serverRefusals_data() {
    QTest::addColumn<bool>("rfc2217");
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("words");
    for (const bool rfc2217 : {true, false}) {
        const char* const kind = rfc2217 ? "RFC 2217" : "raw TCP";
        QTest::addRow("%s: serial side gone", kind)
            << rfc2217 << "gone" << PortFailure::NoSuchPort
            << "cannot open its serial port; it says \"Device open failure";
        QTest::addRow("%s: held by another client", kind)
            << rfc2217 << "held" << PortFailure::PortInUse
            << "in use by another client; the device server says \"Port already in use\"";
        QTest::addRow("%s: no server", kind)
            << rfc2217 << "none" << PortFailure::NoSuchPort << "refused the connection";
    }
    QTest::newRow("host unknown") << true << "unknown" << PortFailure::NoSuchPort << "is not known";
    // Longer than a file name may be: still a host to look for, not a port in use.
    QTest::newRow("host unknown, 253 characters")
        << true << "long name" << PortFailure::NoSuchPort << "is not known";
    // Its system still accepts for it, and nothing more comes.
    QTest::newRow("server hung") << true << "hung" << PortFailure::NoSuchPort
                                 << "accepted the connection but did not answer within 2 seconds";
    QTest::newRow("RFC 2217 to a raw TCP port")
        << true << "raw port" << PortFailure::NoSuchPort
        << "did not answer within 2 seconds (a raw TCP port says nothing until the dispenser "
           "does: for one, use socket://)";
}

void NetworkSerialPortTest::serverRefusals() {
    QFETCH(bool, rfc2217);
    QFETCH(QString, situation);
    QFETCH(int, code);
    QFETCH(QString, words);
    PseudoTerminal terminal;
    DeviceServer server;
    const quint16 tcpPort = DeviceServer::freePort();
    // The serial side gone: an adapter the server was set up for, not plugged in.
    const QString device = situation == QLatin1String("gone")
                               ? QStringLiteral("/dev/ttyUSB-k7-not-plugged-in")
                               : terminal.slavePath();
    QVERIFY(server.start({{tcpPort, device, rfc2217 && situation != QLatin1String("raw port")}}));
    QString address = rfc2217 ? DeviceServer::rfc2217(tcpPort) : DeviceServer::raw(tcpPort);
    QTcpSocket other;
    if (situation == QLatin1String("held")) {
        other.connectToHost(QHostAddress::LocalHost, tcpPort);
        QVERIFY(other.waitForConnected(2000));
        other.waitForReadyRead(rfc2217 ? 1000 : 100);
    } else if (situation == QLatin1String("none")) {
        server.stop();
    } else if (situation == QLatin1String("hung")) {
        ::kill(static_cast<pid_t>(server.pid()), SIGSTOP);
    } else if (situation == QLatin1String("unknown")) {
        address = QStringLiteral("rfc2217://no-such-host.invalid:7001");
    } else if (situation == QLatin1String("long name")) {
        address = QStringLiteral("rfc2217://%1.invalid:7001").arg(QString(244, u'k'));
    }
    NetworkPort network(address);
    const PortError failure = openFailure(network.port);
    if (situation == QLatin1String("hung")) {
        ::kill(static_cast<pid_t>(server.pid()), SIGCONT);
    }
    QCOMPARE(failure.code(), code);
    QVERIFY2(failure.message().contains(words), qPrintable(failure.message()));
    QVERIFY(!network.port.isOpen());
}

void NetworkSerialPortTest::settingsTheServerDidNotTake() {
    StubbornServer stubborn;
    NetworkPort network(DeviceServer::rfc2217(stubborn.port()));
    const PortError failure = openFailure(network.port);
    QCOMPARE(failure.code(), PortFailure::Unsupported);
    QCOMPARE(failure.message(),
             QStringLiteral("rfc2217://127.0.0.1:%1 took 4800 baud where 9600 baud was asked "
                            "(settings 9600n81)")
                 .arg(stubborn.port()));
    QVERIFY(!network.port.isOpen());
}

// Two consoles on this machine given one device server by its name and by its address: the
// second finds it in use before the server is asked, whatever the server would do.
void NetworkSerialPortTest::oneAddressTwoWaysIsOnePort_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("host name") << "localhost";
    QTest::newRow("host name in capitals") << "LOCALHOST";
    QTest::newRow("IPv4 address as IPv6") << "[::ffff:127.0.0.1]";
}

void NetworkSerialPortTest::oneAddressTwoWaysIsOnePort() {
    QFETCH(QString, host);
    SimulatorProcess simulator;
    DeviceServer server;
    const quint16 tcpPort = DeviceServer::freePort();
    QVERIFY(server.start({{tcpPort, simulator.device(), true}}));
    NetworkPort first(QStringLiteral("rfc2217://%1:%2").arg(host).arg(tcpPort));
    first.port.open();
    NetworkPort second(DeviceServer::rfc2217(tcpPort));
    const PortError failure = openFailure(second.port);
    QCOMPARE(failure.code(), PortFailure::PortInUse);
    QCOMPARE(failure.message(),
             QStringLiteral("rfc2217://127.0.0.1:%1 is in use by another console on this machine")
                 .arg(tcpPort));
    first.port.close();
    second.port.open();
    QVERIFY(askStatus(second.port).startsWith("\x02SF"));
}

QTEST_GUILESS_MAIN(NetworkSerialPortTest)
#include "tst_network_serial_port.moc"
