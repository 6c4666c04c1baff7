#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace k7::testing {

// Debian's ser2net as a lab's device server, on loopback ports of the test's own, with a
// configuration and a pid file of its own: never the system's service.
class DeviceServer {
public:
    struct Connection {
        quint16 port = 0;
        QString device;       // the serial side, e.g. a pseudo-terminal's slave
        bool rfc2217 = true;  // false: raw TCP
        QString settings = QStringLiteral("9600n81");
    };

    // Whether ser2net is installed; when not, the reason for the skip.
    static bool available(QString* why);
    // A loopback TCP port nobody listens on now.
    static quint16 freePort();

    DeviceServer() = default;
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Starts ser2net serving the connections and waits until every port accepts.
    bool start(const QList<Connection>& connections);
    // Ends it by its pid, with SIGKILL when `hard`.
    void stop(bool hard = false);
    bool running() const { return pid_ > 0; }
    qint64 pid() const { return pid_; }

    static QString rfc2217(quint16 port) {
        return QStringLiteral("rfc2217://127.0.0.1:%1").arg(port);
    }
    static QString raw(quint16 port) { return QStringLiteral("socket://127.0.0.1:%1").arg(port); }

private:
    QTemporaryDir folder_;
    QList<Connection> connections_;
    qint64 pid_ = 0;
    QProcess process_;
};

// k7sim on a pseudo-terminal of its own, printing every frame, with quick movements.
class SimulatorProcess {
public:
    explicit SimulatorProcess(const QStringList& extra = {});
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    const QString& device() const { return device_; }
    // How often the dispenser received a frame, e.g. "02 44 43 03" for "DC".
    int received(const QByteArray& frame);
    void kill();

private:
    QProcess process_;
    QString device_;
    QByteArray frames_;
};

// A program of this build, k7console or k7sim.
QString builtProgram(const char* name);

// The command line of an unattended run of k7console on COM1 mapped to the address.
QStringList enduranceRun(const QString& address, int cycles, const QStringList& extra = {});
// Starts this build's k7console with the arguments.
void startConsole(QProcess& process, const QStringList& arguments);

}  // namespace k7::testing
