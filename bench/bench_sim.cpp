// Measures k7sim answering the console's real serial adapter over a pseudo-terminal:
//  - the acknowledge latency, from the frame's last byte leaving the adapter to the ACK being
//    seen by it (median, p99), next to the same figure for a bare in-process responder on a
//    pseudo-terminal, so that what k7sim itself adds can be read off;
//  - full exchanges per second ("AP", ACK, ENQ, the 9-byte reply), through the console's
//    own exchange.
// Usage: bench_sim [exchanges]   (default 2000)
#include "link/device_link.h"
#include "link/frame.h"
#include "link/monitor_text.h"
#include "link/qt_serial_port.h"
#include "link/waiter.h"
#include "platform/clock.h"
#include "support/doubles/scripted_prompts.h"
#include "support/pseudo_terminal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

k7::PortMap mapTo(const QString& path) {
    k7::PortMap map;
    map.set(1, {path, QString()});
    return map;
}

// ACK latencies in microseconds for `count` "AP" frames, each followed by ENQ and the reply.
std::vector<double> ackLatencies(k7::QtSerialPort& port, int count, int replyBytes) {
    const QByteArray frame = k7::buildCommandFrame("AP");
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        port.write(frame);  // returns once the bytes have left the adapter
        const auto sent = Steady::now();
        if (!port.waitForInput(2s)) {
            std::fprintf(stderr, "no answer within 2 s\n");
            return {};
        }
        const auto seen = Steady::now();
        const QByteArray ack = port.readAll();
        if (ack.isEmpty() || ack.at(0) != k7::Byte::ACK) {
            std::fprintf(stderr, "unexpected answer\n");
            return {};
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(seen - sent).count());
        port.write(QByteArray(1, k7::Byte::ENQ));
        QByteArray reply = ack.mid(1);
        while (reply.size() < replyBytes && port.waitForInput(2s)) {
            reply += port.readAll();
        }
    }
    return latencies;
}

void report(const char* what, const std::vector<double>& latencies) {
    if (latencies.empty()) {
        std::printf("%-44s failed\n", what);
        return;
    }
    std::printf("%-44s median %7.1f us   p99 %7.1f us\n", what, percentile(latencies, 0.5),
                percentile(latencies, 0.99));
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int exchanges = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;

    // A bare responder: a thread that answers every 5-byte frame with ACK and every ENQ with a
    // 9-byte reply, as fast as the pseudo-terminal allows.
    auto pty = std::make_unique<k7::testing::PseudoTerminal>();
    if (!pty->isValid()) {
        std::perror("openpty");
        return 1;
    }
    const int master = pty->masterFd();
    std::atomic<bool> stop{false};
    std::thread responder([&] {
        const QByteArray reply = QByteArray::fromHex("025346303030300314");
        int inFrame = 0;
        char buffer[256];
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == k7::Byte::ENQ && inFrame == 0) {
                    (void)!::write(master, reply.constData(), static_cast<size_t>(reply.size()));
                } else if (++inFrame == 5) {
                    inFrame = 0;
                    const char ack = k7::Byte::ACK;
                    (void)!::write(master, &ack, 1);
                }
            }
        }
    });
    {
        k7::QtSerialPort port(mapTo(pty->slavePath()));
        port.open();
        ackLatencies(port, 50, 9);  // warm-up
        report("ACK latency, bare responder on a pty:", ackLatencies(port, exchanges, 9));
    }
    stop = true;
    responder.join();
    pty.reset();

    QProcess simulator;
    simulator.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../src/k7sim"),
                    {QStringLiteral("--no-control")});
    if (!simulator.waitForReadyRead(5000)) {
        std::fprintf(stderr, "k7sim did not start (build the k7sim program first)\n");
        return 1;
    }
    const QString device = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    {
        k7::QtSerialPort port(mapTo(device));
        port.open();
        ackLatencies(port, 50, 9);
        const std::vector<double> latencies = ackLatencies(port, exchanges, 9);
        report("ACK latency, k7sim:", latencies);

        // Whole exchanges through the console's own exchange, reply read as it arrives.
        k7::SystemClock clock;
        k7::Waiter waiter(clock);
        k7::MonitorText monitor;
        k7::ScriptedPrompts prompts;
        k7::DeviceLink link(port, waiter, monitor, prompts);
        QElapsedTimer elapsed;
        elapsed.start();
        int done = 0;
        for (int i = 0; i < exchanges; ++i) {
            if (link.Host_Command_Unit_timeK7(QStringLiteral("AP")) != k7::ExchangeResult::Ok) {
                break;
            }
            QByteArray reply;
            while (reply.size() < 9 && waiter.waitForInput(port, clock.monotonic() + 2s)) {
                reply += port.readAll();
            }
            if (reply.size() != 9) {
                break;
            }
            ++done;
        }
        const double seconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
        std::printf("%-44s %7.0f per second (%d in %.2f s)\n",
                    "full \"AP\" exchanges with reply, k7sim:", done / seconds, done, seconds);
    }
    simulator.terminate();
    simulator.waitForFinished(5000);
    return 0;
}
