// Measures the console's background poll against k7sim on a pseudo-terminal at 9600 baud:
// polls per second, the median and p99 period between polls, and the console's CPU time.
//
// A poll is the "AP" exchange, a 200 ms pause and the 9-byte reply. On a real line at 9600
// baud its bytes (frame 5, ACK 1, ENQ 1, reply 9) take about 16.7 ms; a pseudo-terminal does
// not pace bytes, so k7sim is started with its acknowledge and reply delayed by the time their
// bytes would take on the line. The floor of one poll is 200 ms plus those 16.7 ms at most;
// since the reply arrives during the pause, the true floor is 200 ms plus the frame and its
// acknowledge (6.25 ms), and the median period is given against both.
// Usage: bench_poll [seconds]   (default 30)
#include "console/console.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/fakamain_controls.h"
#include "link/port_map.h"
#include "link/qt_serial_port.h"
#include "platform/clock.h"
#include "platform/timers.h"
#include "support/doubles/scripted_prompts.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using Steady = std::chrono::steady_clock;

namespace {

constexpr double kByteMilliseconds = 10.0 / 9600.0 * 1000.0;  // start, 8 data, stop bits

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// The real adapter, noting when each command frame leaves.
class TimedPort final : public k7::SerialPort {
public:
    explicit TimedPort(k7::SerialPort& port) : port_(port) {}
    std::vector<Steady::time_point> frames;

    int commPort() const override { return port_.commPort(); }
    void setCommPort(int number) override { port_.setCommPort(number); }
    QString settings() const override { return port_.settings(); }
    void setSettings(const QString& text) override { port_.setSettings(text); }
    void open() override { port_.open(); }
    void close() noexcept override { port_.close(); }
    bool isOpen() const override { return port_.isOpen(); }
    void write(const QByteArray& bytes) override {
        if (!bytes.isEmpty() && bytes.at(0) == 0x02) {
            frames.push_back(Steady::now());
        }
        port_.write(bytes);
    }
    int receivedCount() override { return port_.receivedCount(); }
    QByteArray readAll() override { return port_.readAll(); }
    bool waitForInput(std::chrono::microseconds timeout) override {
        return port_.waitForInput(timeout);
    }

private:
    k7::SerialPort& port_;
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 30;

    const double ackDelay = 6 * kByteMilliseconds;     // the frame and its ACK
    const double replyDelay = 10 * kByteMilliseconds;  // ENQ and the 9-byte reply
    QProcess simulator;
    simulator.start(
        QCoreApplication::applicationDirPath() + QStringLiteral("/../src/k7sim"),
        {QStringLiteral("--no-control"), QStringLiteral("--baud"), QStringLiteral("9600"),
         QStringLiteral("--ack-delay"), QString::number(ackDelay, 'f', 3),
         QStringLiteral("--reply-delay"), QString::number(replyDelay, 'f', 3)});
    if (!simulator.waitForReadyRead(5000)) {
        std::fprintf(stderr, "k7sim did not start (build the k7sim program first)\n");
        return 1;
    }
    const QString device = QString::fromLocal8Bit(simulator.readLine()).trimmed();

    k7::PortMap map;
    map.set(1, {device, QString()});
    k7::QtSerialPort devices(map);
    TimedPort port(devices);
    k7::SystemClock clock;
    k7::QtTimerFactory timers;
    k7::ScriptedPrompts prompts;
    k7::Console console(k7::ConsoleSeams{port, clock, timers, prompts});
    console.start();
    console.aboutForm().click(k7::AboutDialogControls::Command2);
    prompts.onModal = [&console](k7::Form&) {
        console.comPortForm().click(k7::ComPortSetK7Controls::Command1);
    };
    console.mainForm().click(k7::FakamainControls::ComSetK7);
    if (!console.readModel().polling() || !prompts.messages.isEmpty()) {
        std::fprintf(stderr, "the console did not connect to k7sim at %s\n", qPrintable(device));
        return 1;
    }

    port.frames.clear();
    const double cpuStart = cpuSeconds();
    const auto wallStart = Steady::now();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    QCoreApplication::exec();
    const double wall = std::chrono::duration<double>(Steady::now() - wallStart).count();
    const double cpu = cpuSeconds() - cpuStart;
    console.mainForm().click(k7::FakamainControls::CloseComK7);
    simulator.terminate();
    simulator.waitForFinished(5000);

    if (port.frames.size() < 3) {
        std::fprintf(stderr, "too few polls (%zu)\n", port.frames.size());
        return 1;
    }
    std::vector<double> periods;
    for (size_t i = 1; i < port.frames.size(); ++i) {
        periods.push_back(
            std::chrono::duration<double, std::milli>(port.frames[i] - port.frames[i - 1]).count());
    }
    const double floor = 200.0 + 16 * kByteMilliseconds;
    const double trueFloor = 200.0 + 6 * kByteMilliseconds;
    const double median = percentile(periods, 0.5);
    std::printf("polls                     %zu in %.1f s: %.2f per second\n", port.frames.size(),
                wall, static_cast<double>(port.frames.size()) / wall);
    std::printf("poll period               median %.2f ms   p99 %.2f ms   max %.2f ms\n", median,
                percentile(periods, 0.99), *std::max_element(periods.begin(), periods.end()));
    std::printf("floor (200 ms + 16 bytes) %.2f ms: median is %+.2f %% of it (aim: within 5 %%)\n",
                floor, (median / floor - 1.0) * 100.0);
    std::printf("floor (200 ms + 6 bytes)  %.2f ms: median is %+.2f %% of it\n", trueFloor,
                (median / trueFloor - 1.0) * 100.0);
    std::printf("console CPU               %.3f s of %.1f s: %.3f %% of a core (aim: under 2 %%)\n",
                cpu, wall, cpu / wall * 100.0);
    return 0;
}
