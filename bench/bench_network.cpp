// Measures the network port against Debian's ser2net (its chardelay off) in front of a
// pseudo-terminal, beside the pseudo-terminal directly:
//  - how soon the enquiry follows the dispenser's acknowledge (median and p99), over RFC 2217,
//    raw TCP and the pseudo-terminal itself;
//  - how long opening and configuring the port takes;
//  - the CPU 32 unattended runs use at once, each on its own ser2net port, against 32 on
//    pseudo-terminals directly.
#include "link/device_link.h"
#include "link/monitor_text.h"
#include "link/network_serial_port.h"
#include "link/qt_serial_port.h"
#include "support/device_server.h"
#include "support/doubles/scripted_prompts.h"
#include "support/pseudo_terminal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

using namespace k7;
using k7::testing::DeviceServer;
using k7::testing::PseudoTerminal;
using k7::testing::SimulatorProcess;
using Steady = std::chrono::steady_clock;

namespace {

bool readExactly(int fd, char* buffer, int count) {
    int done = 0;
    while (done < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) {
            return false;
        }
        const ssize_t n = ::read(fd, buffer + done, static_cast<size_t>(count - done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<int>(n);
    }
    return true;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

// AP exchanges the peer on the pseudo-terminal's master acknowledges, timing from its
// acknowledge to the enquiry that follows, in microseconds, as the dispenser sees it.
std::optional<std::vector<double>> ackToEnquiry(SerialPort& port, int master, int exchanges) {
    SystemClock clock;
    Waiter waiter(clock);
    MonitorText monitor;
    ScriptedPrompts prompts;
    DeviceLink link(port, waiter, monitor, prompts);
    std::vector<double> times;
    times.reserve(static_cast<size_t>(exchanges));
    std::atomic<bool> peerOk{true};
    std::thread peer([&] {
        char frame[5];
        char enq = 0;
        const char ack = 0x06;
        for (int i = 0; i < exchanges; ++i) {
            if (!readExactly(master, frame, 5)) {
                peerOk = false;
                return;
            }
            const auto acked = Steady::now();
            if (::write(master, &ack, 1) != 1 || !readExactly(master, &enq, 1) || enq != 0x05) {
                peerOk = false;
                return;
            }
            times.push_back(
                std::chrono::duration<double, std::micro>(Steady::now() - acked).count());
        }
    });
    int failed = 0;
    for (int i = 0; i < exchanges; ++i) {
        if (link.Host_Command_Unit_timeK7(QStringLiteral("AP")) != ExchangeResult::Ok) {
            ++failed;
        }
    }
    peer.join();
    if (!peerOk || failed > 0) {
        std::fprintf(stderr, "exchanges failed: %d\n", failed);
        return std::nullopt;
    }
    return times;
}

void printRoundTrips(const char* path, const std::vector<double>& times) {
    std::printf("  %-28s median %6.1f us, p99 %7.1f us\n", path, percentile(times, 0.5),
                percentile(times, 0.99));
}

// The CPU seconds of a process still running, user and system, from /proc.
double processCpu(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return 0;
    }
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Runs `count` unattended runs at once, each through bash, which tells the CPU its child used.
// Returns the CPU seconds of all runs and the wall time, or nothing when a run failed.
std::optional<std::pair<double, double>> runAtOnce(const QStringList& devices, int cycles) {
    std::vector<std::unique_ptr<QProcess>> runs;
    QElapsedTimer wall;
    wall.start();
    for (const QString& device : devices) {
        auto run = std::make_unique<QProcess>();
        run->setProcessChannelMode(QProcess::SeparateChannels);
        const QString script =
            QStringLiteral(
                "'%1' --endurance %2 --port COM1=%3 2>/dev/null; status=$?; times; "
                "exit $status")
                .arg(k7::testing::builtProgram("k7console"), QString::number(cycles), device);
        run->start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
        runs.push_back(std::move(run));
    }
    double cpu = 0;
    for (auto& run : runs) {
        run->waitForFinished(300000);
        if (run->exitCode() != 0) {
            std::fprintf(stderr, "a run ended with status %d\n", run->exitCode());
            return std::nullopt;
        }
        // "times": the shell's own line, then its children's: "0m0.123s 0m0.045s".
        const QList<QByteArray> lines = run->readAllStandardOutput().trimmed().split('\n');
        for (const QByteArray& field : lines.last().split(' ')) {
            const qsizetype m = field.indexOf('m');
            cpu += field.left(m).toDouble() * 60 + field.mid(m + 1).chopped(1).toDouble();
        }
    }
    return std::make_pair(cpu, static_cast<double>(wall.elapsed()) / 1000.0);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it is measured
    const int exchanges = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 32;

    // A pseudo-terminal for each path: ser2net holds the serial side of a connection for a
    // moment after its client leaves, and the console's own port locks the device it opens.
    PseudoTerminal direct;
    PseudoTerminal behindRfc2217;
    PseudoTerminal behindRaw;
    DeviceServer server;
    const quint16 rfcPort = DeviceServer::freePort();
    const quint16 rawPort = DeviceServer::freePort();
    if (!direct.isValid() || !behindRfc2217.isValid() || !behindRaw.isValid() ||
        !server.start({{rfcPort, behindRfc2217.slavePath(), true},
                       {rawPort, behindRaw.slavePath(), false}})) {
        std::fprintf(stderr, "no pseudo-terminal, or ser2net did not start\n");
        return 1;
    }

    std::printf(
        "ACK -> ENQ, %d exchanges, as the dispenser sees it (aim over RFC 2217: median "
        "under 300 us):\n",
        exchanges);
    {
        PortMap map;
        map.set(1, {direct.slavePath(), QString()});
        QtSerialPort port(map);
        port.open();
        const auto times = ackToEnquiry(port, direct.masterFd(), exchanges);
        if (!times) {
            return 1;
        }
        printRoundTrips("pseudo-terminal directly", *times);
    }
    for (const bool rfc2217 : {true, false}) {
        NetworkSerialPort port(PortMap::build(
            {QStringLiteral("COM1=") +
             (rfc2217 ? DeviceServer::rfc2217(rfcPort) : DeviceServer::raw(rawPort))},
            {}));
        port.open();
        const auto times =
            ackToEnquiry(port, (rfc2217 ? behindRfc2217 : behindRaw).masterFd(), exchanges);
        if (!times) {
            return 1;
        }
        printRoundTrips(rfc2217 ? "ser2net, RFC 2217" : "ser2net, raw TCP", *times);
    }

    std::printf(
        "Opening and configuring the port, 50 times each (aim over RFC 2217: under 20 ms):\n");
    for (const bool rfc2217 : {true, false}) {
        NetworkSerialPort port(PortMap::build(
            {QStringLiteral("COM1=") +
             (rfc2217 ? DeviceServer::rfc2217(rfcPort) : DeviceServer::raw(rawPort))},
            {}));
        std::vector<double> opens;
        for (int i = 0; i < 50; ++i) {
            const auto started = Steady::now();
            port.open();
            opens.push_back(
                std::chrono::duration<double, std::milli>(Steady::now() - started).count());
            port.close();
            // ser2net lets the serial side go before it accepts the next client.
            QThread::msleep(20);
        }
        std::printf("  %-28s median %5.2f ms, max %5.2f ms\n",
                    rfc2217 ? "ser2net, RFC 2217" : "ser2net, raw TCP", percentile(opens, 0.5),
                    percentile(opens, 1.0));
    }
    server.stop();

    std::printf("%d unattended runs of 2 cycles at once (aim: together under 10 %% of a core):\n",
                runs);
    for (const bool network : {false, true}) {
        std::vector<std::unique_ptr<SimulatorProcess>> simulators;
        QList<DeviceServer::Connection> connections;
        QStringList devices;
        for (int i = 0; i < runs; ++i) {
            simulators.push_back(std::make_unique<SimulatorProcess>());
            const quint16 port = DeviceServer::freePort();
            connections.append({port, simulators.back()->device(), true});
            devices.append(network ? DeviceServer::rfc2217(port) : simulators.back()->device());
        }
        DeviceServer lab;
        if (network && !lab.start(connections)) {
            std::fprintf(stderr, "ser2net did not start\n");
            return 1;
        }
        const auto measured = runAtOnce(devices, 2);
        if (!measured) {
            return 1;
        }
        const double ser2netCpu = network ? processCpu(lab.pid()) : 0;
        const auto [cpu, wall] = *measured;
        std::printf("  %-28s %.2f CPU s in %.1f s: %.1f %% of a core (%.2f %% a run)",
                    network ? "over ser2net, RFC 2217" : "on pseudo-terminals", cpu, wall,
                    100.0 * cpu / wall, 100.0 * cpu / wall / runs);
        if (network) {
            std::printf("; ser2net itself %.2f CPU s", ser2netCpu);
        }
        std::printf("\n");
    }
    return 0;
}
