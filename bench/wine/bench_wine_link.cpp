// The console's serial port adapter on a real COM port under Wine, against k7sim: the time from
// the "AP" frame written to the enquiry written, as the bare Win32 responder measures it beside
// it, and the processor time the adapter spends while an exchange waits unanswered (k7sim with
// its no-answer fault). Prints figures; bench/wine/run.sh runs it.
//
//   bench_wine_link.exe COM5 exchanges [COUNT]
//   bench_wine_link.exe COM5 unanswered [COUNT]

#include "link/device_link.h"
#include "link/monitor_text.h"
#include "link/port_map.h"
#include "link/qt_serial_port.h"
#include "link/waiter.h"
#include "platform/clock.h"
#include "platform/prompts.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace k7;
using namespace std::chrono_literals;

namespace {

// Lets DeviceLink run with nobody at the screen: messages are dropped, a save request gets no
// file, and a modal form returns at once, so no box can hold up a measurement.
class NoPrompts final : public Prompts {
public:
    void showMessage(const QString&, const QString&, PromptIcon) override {}
    std::optional<SaveFileChoice> askSaveFile(const SaveFileRequest&) override {
        return std::nullopt;
    }
    void showModal(Form&) override {}
};

// User and kernel time of this process, in seconds.
double processorSeconds() {
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    // A FILETIME counts units of 100 ns in two 32-bit halves. The high half is widened before the
    // shift, which would otherwise push it out of 32 bits. A low half of 25,000,000 with a high
    // half of 0 gives 2.5 s.
    const auto seconds = [](const FILETIME& time) {
        return static_cast<double>((static_cast<quint64>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: bench_wine_link COMn exchanges|unanswered [COUNT]\n");
        return 64;
    }
    // Skips the three letters of "COM", so COM5 gives 5; text that is not a number after them
    // gives 0.
    const int number = arguments.at(1).mid(3).toInt();
    const bool unanswered = arguments.at(2) == QLatin1String("unanswered");
    // Unanswered exchanges have to be waited out, so three are the default there against 200
    // answered ones.
    const int count = arguments.size() > 3 ? arguments.at(3).toInt() : (unanswered ? 3 : 200);

    SystemClock clock;
    PortMap map;
    map.set(number, {arguments.at(1), QString()});
    QtSerialPort port(map);
    Waiter waiter(clock);
    MonitorText monitor;
    NoPrompts prompts;
    // Declared after the objects it is given, so it is destroyed before them.
    DeviceLink link(port, waiter, monitor, prompts);
    port.setCommPort(number);
    port.setSettings(QStringLiteral("9600n81"));
    port.open();

    if (unanswered) {
        QElapsedTimer wall;
        wall.start();
        const double before = processorSeconds();
        int errors = 0;
        for (int exchange = 0; exchange < count; ++exchange) {
            // Adds 1 for an exchange that ended as Error and 0 for any other result, so the
            // printed number can be below count.
            errors += link.Host_Command_Unit_timeK7(QStringLiteral("AP")) == ExchangeResult::Error;
        }
        const double used = processorSeconds() - before;
        const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
        // Processor time over wall time of the same loop: 0.03 s used in 6 s waited prints as 0.50
        // %.
        std::printf(
            "adapter: %d unanswered exchanges (%d ended as ERROR) waited %.2f s, using "
            "%.3f s of processor: %.2f %% of a core\n",
            count, errors, seconds, used, 100.0 * used / seconds);
        return 0;
    }

    std::vector<double> times;
    for (int exchange = 0; exchange < count; ++exchange) {
        QElapsedTimer timer;
        timer.start();
        const ExchangeResult result = link.Host_Command_Unit_timeK7(QStringLiteral("AP"));
        const double micros = static_cast<double>(timer.nsecsElapsed()) / 1000.0;
        if (result == ExchangeResult::Ok) {
            times.push_back(micros);
        }
        QByteArray reply;
        QElapsedTimer replyWait;
        replyWait.start();
        // Runs after failed exchanges too, and outside the timer. It clears the nine reply bytes
        // so that they do not meet the next exchange; a short reply costs about a second and is
        // not counted as a failure.
        while (reply.size() < 9 && replyWait.elapsed() < 1000) {
            port.waitForInput(100ms);
            reply += port.readAll();
        }
    }
    std::sort(times.begin(), times.end());
    // Has to come before the figures below, which index into times.
    if (times.empty()) {
        std::printf("adapter: none of %d exchanges answered\n", count);
        return 1;
    }
    // Microseconds are printed as milliseconds. With 50 answers the median is entry 25 and the p90
    // entry 45 of the sorted times.
    std::printf(
        "adapter: %d of %d exchanges answered; frame to enquiry median %.3f ms, p90 %.3f "
        "ms\n",
        static_cast<int>(times.size()), count, times[times.size() / 2] / 1000.0,
        times[times.size() * 9 / 10] / 1000.0);
    // A single exchange without an Ok result makes the exit status 1, though the figures are still
    // printed.
    return static_cast<int>(times.size()) == count ? 0 : 1;
}
