/*
 * Starts and ends the programs a test talks to: ser2net as a device server, k7sim as a simulated
 * dispenser and k7console itself. The server's start writes a configuration, launches ser2net and
 * then connects to each port until it accepts, so true means clients can connect at once. pid_
 * marks a server that stop has yet to end: start sets it before probing, and stop and the
 * destructor act on it. The simulator takes the first line k7sim prints as its device path and
 * counts frames in the output after it.
 */
#include "support/device_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <sys/wait.h>
#include <csignal>

namespace k7::testing {

QString builtProgram(const char* name) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/") +
           QLatin1String(name);
}

QStringList enduranceRun(const QString& address, int cycles, const QStringList& extra) {
    return QStringList{QStringLiteral("--endurance"), QString::number(cycles),
                       QStringLiteral("--port"), QStringLiteral("COM1=") + address} +
           extra;
}

void startConsole(QProcess& process, const QStringList& arguments) {
    process.start(builtProgram("k7console"), arguments);
}

bool DeviceServer::available(QString* why) {
    if (QStandardPaths::findExecutable(QStringLiteral("ser2net"),
                                       {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")})
            .isEmpty()) {
        *why = QStringLiteral("ser2net is not installed (scripts/install-deps.sh installs it)");
        return false;
    }
    return true;
}

quint16 DeviceServer::freePort() {
    // A port the system hands out is outside the range ser2net's own service uses.
    QTcpServer server;
    // Port 0 lets the system choose. The listener closes on return, so the number is free only at
    // that moment: hand it to the server soon.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

DeviceServer::~DeviceServer() {
    stop(true);
}

bool DeviceServer::start(const QList<Connection>& connections) {
    connections_ = connections;
    QByteArray yaml;
    for (const Connection& connection : connections) {
        // The port also names the YAML anchor, so port 4001 gives "connection: &c4001" and each
        // connection in the list needs a port of its own.
        yaml += "connection: &c" + QByteArray::number(connection.port) + "\n";
        yaml += connection.rfc2217 ? "  accepter: telnet(rfc2217),tcp,127.0.0.1,"
                                   : "  accepter: tcp,127.0.0.1,";
        yaml += QByteArray::number(connection.port) + "\n";
        yaml += "  connector: serialdev," + QFile::encodeName(connection.device) + "," +
                connection.settings.toLatin1() + ",local\n";
        // Without it every reply waits a few milliseconds in the server.
        yaml += "  options:\n    chardelay: false\n";
    }
    const QString config = folder_.filePath(QStringLiteral("ser2net.yaml"));
    const QString pidFile = folder_.filePath(QStringLiteral("ser2net.pid"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(yaml) != yaml.size()) {
        return false;
    }
    file.close();
    // The folder lasts as long as this object, so a second start could find the pid file of the
    // first.
    QFile::remove(pidFile);
    // -n: in the foreground, a child of the test; -d: messages to standard error.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(QStringLiteral("ser2net"),
                   {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), config,
                    QStringLiteral("-P"), pidFile});
    if (!process_.waitForStarted(5000)) {
        return false;
    }
    // Set before the probes, because stop returns at once while pid_ is 0 and a failed probe
    // relies on it to end the process.
    pid_ = process_.processId();
    QElapsedTimer waited;
    waited.start();
    for (const Connection& connection : connections) {
        for (;;) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, connection.port);
            if (probe.waitForConnected(200)) {
                probe.abort();
                break;
            }
            // The five seconds cover all the connections together, not each one. A server that has
            // already exited ends the wait early.
            if (waited.elapsed() > 5000 || process_.state() != QProcess::Running) {
                stop(true);
                return false;
            }
            QThread::msleep(10);
        }
    }
    // The probes opened the serial sides: let the server close them again.
    QThread::msleep(100);
    return true;
}

void DeviceServer::stop(bool hard) {
    if (pid_ <= 0) {
        return;
    }
    ::kill(static_cast<pid_t>(pid_), hard ? SIGKILL : SIGTERM);
    // ser2net left with a configuration it could not use takes no SIGTERM.
    if (!process_.waitForFinished(2000)) {
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        process_.waitForFinished(5000);
    }
    pid_ = 0;
}

SimulatorProcess::SimulatorProcess(const QStringList& extra) {
    process_.start(builtProgram("k7sim"),
                   QStringList{QStringLiteral("-v"), QStringLiteral("--no-control"),
                               QStringLiteral("--dispense-time"), QStringLiteral("300"),
                               QStringLiteral("--capture-time"), QStringLiteral("300")} +
                       extra);
    process_.waitForReadyRead(5000);
    device_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
}

SimulatorProcess::~SimulatorProcess() {
    kill();
}

void SimulatorProcess::kill() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

int SimulatorProcess::received(const QByteArray& frame) {
    // Reads until 100 ms pass without output, so a frame still on its way is counted too. frames_
    // keeps everything since the start: after two "DC" frames and later a third, the calls return
    // 2 and then 3.
    while (process_.waitForReadyRead(100)) {
        frames_ += process_.readAllStandardOutput();
    }
    frames_ += process_.readAllStandardOutput();
    return static_cast<int>(frames_.count("RX " + frame));
}

}  // namespace k7::testing
