// Measures the device link on a real serial adapter over a pseudo-terminal:
//  - how soon the enquiry follows the dispenser's acknowledge (median and p99);
//  - how much CPU the console burns while it waits for an acknowledge that never comes;
//  - how much CPU the event loop burns once the device goes away while the console is idle;
//  - what the line capture adds: the enquiry's delay with a capture on and off, and the cost
//    of one captured block.
#include "app/binding/paint_only_keep_alive.h"
#include "link/capturing_serial_port.h"
#include "link/device_link.h"
#include "link/frame.h"
#include "link/line_capture.h"
#include "link/monitor_text.h"
#include "link/qt_serial_port.h"
#include "support/doubles/scripted_prompts.h"
#include "support/pseudo_terminal.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

using namespace k7;
using Steady = std::chrono::steady_clock;

namespace {

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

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

// Exchanges the peer acknowledges, timing the enquiry that follows each acknowledge, in
// microseconds; nothing when an exchange failed.
std::optional<std::vector<double>> timeAcknowledgedExchanges(DeviceLink& link, int master,
                                                             int exchanges) {
    // What an earlier unanswered exchange left on the line is not this round's.
    char stale[64];
    for (pollfd p{master, POLLIN, 0};
         ::poll(&p, 1, 100) > 0 && ::read(master, stale, sizeof stale) > 0;) {
    }
    // The peer: acknowledges each 5-byte frame and times the enquiry that follows.
    std::vector<double> ackToEnq;
    ackToEnq.reserve(static_cast<size_t>(exchanges));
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
            ackToEnq.push_back(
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
    if (!peerOk || failed > 0 || ackToEnq.empty()) {
        std::fprintf(stderr, "exchanges failed: %d, peer ok: %d\n", failed, peerOk.load() ? 1 : 0);
        return std::nullopt;
    }
    return ackToEnq;
}

// Exchanges the peer acknowledges, timing the enquiry that follows each acknowledge; then an
// exchange nobody answers, with the CPU it burns; then the pause before a status reply.
bool measureExchanges(DeviceLink& link, int master, int exchanges) {
    const std::optional<std::vector<double>> timed =
        timeAcknowledgedExchanges(link, master, exchanges);
    if (!timed) {
        return false;
    }
    const std::vector<double>& ackToEnq = *timed;
    std::printf("ACK -> ENQ over a pseudo-terminal, %d exchanges:\n", exchanges);
    std::printf("  median %.1f us, p99 %.1f us, max %.1f us (aim: median under 200 us)\n",
                percentile(ackToEnq, 0.5), percentile(ackToEnq, 0.99), percentile(ackToEnq, 1.0));

    // An exchange nobody answers: the console waits 1.5 to 2.5 s for the acknowledge.
    const auto wallStart = Steady::now();
    const double cpuStart = processCpuSeconds();
    const ExchangeResult unanswered = link.Host_Command_Unit_timeK7(QStringLiteral("AP"));
    const double cpu = processCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(Steady::now() - wallStart).count();
    std::printf(
        "Unanswered exchange: %s after %.3f s, CPU %.2f ms = %.3f%% of a core (aim: under 1%%)\n",
        qPrintable(exchangeResultText(unanswered)), wall, cpu * 1e3, 100.0 * cpu / wall);

    // The 500 ms pause before a status reply is read.
    const auto delayStart = Steady::now();
    const double delayCpuStart = processCpuSeconds();
    link.Delay(500);
    const double delayCpu = processCpuSeconds() - delayCpuStart;
    const double delayWall = std::chrono::duration<double>(Steady::now() - delayStart).count();
    std::printf("Delay(500): %.3f s, CPU %.3f ms = %.3f%% of a core\n", delayWall, delayCpu * 1e3,
                100.0 * delayCpu / delayWall);

    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int exchanges = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;

    k7::testing::PseudoTerminal pty;
    if (!pty.isValid()) {
        std::perror("openpty");
        return 1;
    }
    const int master = pty.masterFd();

    PortMap map;
    map.set(1, {pty.slavePath(), QString()});
    QtSerialPort port(map);
    port.open();
    SystemClock clock;
    Waiter waiter(clock);
    MonitorText monitor;
    ScriptedPrompts prompts;
    DeviceLink link(port, waiter, monitor, prompts);

    // Once as the unattended run waits (blocking in the port), once as the window waits (in its
    // event loop, woken by the watch on the port's handle).
    PaintOnlyKeepAlive keepAlive;
    for (const bool inWindow : {false, true}) {
        waiter.setHost(inWindow ? &keepAlive : nullptr);
        std::printf("%s\n", inWindow ? "Waiting as the window does (event loop and handle watch):"
                                     : "Waiting in the port, as the unattended run does:");
        if (!measureExchanges(link, master, exchanges)) {
            return 1;
        }
    }
    waiter.setHost(nullptr);

    // The same exchanges through the line capture, off and on in turns.
    QTemporaryDir folder;
    CapturingSerialPort capturing(port, QStringLiteral("k7console bench"),
                                  [&pty](int) { return pty.slavePath(); });
    DeviceLink capturedLink(capturing, waiter, monitor, prompts);
    std::vector<double> off;
    std::vector<double> on;
    for (int round = 0; round < 4; ++round) {
        const bool capture = round % 2 == 1;
        if (capture && capturing.startCapture(folder.filePath(QStringLiteral("bench.pcapng")))) {
            std::fprintf(stderr, "cannot start the capture\n");
            return 1;
        }
        const std::optional<std::vector<double>> timed =
            timeAcknowledgedExchanges(capturedLink, master, exchanges);
        capturing.stopCapture();
        if (!timed) {
            return 1;
        }
        (capture ? on : off).insert((capture ? on : off).end(), timed->begin(), timed->end());
    }
    std::printf("ACK -> ENQ through the line capture, %zu exchanges each:\n", on.size());
    std::printf("  capture off: median %.1f us, p99 %.1f us\n", percentile(off, 0.5),
                percentile(off, 0.99));
    std::printf("  capture on:  median %.1f us, p99 %.1f us (median %+.1f us)\n",
                percentile(on, 0.5), percentile(on, 0.99),
                percentile(on, 0.5) - percentile(off, 0.5));

    // One captured block: a command frame appended to the file, as a tight loop.
    {
        LineCapture capture;
        if (capture.start(folder.filePath(QStringLiteral("blocks.pcapng")),
                          {QStringLiteral("k7console bench"), QStringLiteral("COM1"), {}})) {
            std::fprintf(stderr, "cannot start the capture\n");
            return 1;
        }
        const QByteArray frame = buildCommandFrame("AP");
        const int blocks = exchanges * 50;
        std::vector<double> each;
        each.reserve(static_cast<size_t>(blocks));
        const auto loopStart = Steady::now();
        for (int i = 0; i < blocks; ++i) {
            const auto start = Steady::now();
            capture.recordBytes(LineDirection::Outbound, frame);
            each.push_back(
                std::chrono::duration<double, std::micro>(Steady::now() - start).count());
        }
        const double total = std::chrono::duration<double>(Steady::now() - loopStart).count();
        std::printf(
            "One captured block (a 5-byte frame, %.0f bytes in the file), %d blocks: median %.2f "
            "us, p99 %.2f us, max %.0f us (the once-a-second sync), %.0f blocks/s\n",
            static_cast<double>(QFileInfo(capture.path()).size()) / blocks, blocks,
            percentile(each, 0.5), percentile(each, 0.99), percentile(each, 1.0), blocks / total);
        if (!capture.isOn()) {
            std::fprintf(stderr, "the capture stopped: %s\n", qPrintable(capture.failure()));
            return 1;
        }
    }

    port.close();

    // The device goes away while the console sits idle in its event loop for 500 ms.
    k7::testing::PseudoTerminal unplugged;
    PortMap unpluggedMap;
    unpluggedMap.set(1, {unplugged.slavePath(), QString()});
    QtSerialPort idlePort(unpluggedMap);
    int told = 0;
    idlePort.setDeviceLostListener([&told](const PortError&) { ++told; });
    idlePort.open();
    unplugged.unplug();
    const auto idleStart = Steady::now();
    const double idleCpuStart = processCpuSeconds();
    QEventLoop idle;
    QTimer::singleShot(500, &idle, &QEventLoop::quit);
    idle.exec();
    const double idleCpu = processCpuSeconds() - idleCpuStart;
    const double idleWall = std::chrono::duration<double>(Steady::now() - idleStart).count();
    std::printf(
        "Device gone while idle: told %d time(s), port %s, CPU %.3f ms over %.3f s = %.3f%% of a "
        "core (aim: told once, under 1%%)\n",
        told, idlePort.isOpen() ? "still open" : "closed", idleCpu * 1e3, idleWall,
        100.0 * idleCpu / idleWall);
    return 0;
}
