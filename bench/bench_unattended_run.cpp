// The unattended run as the program itself against k7sim on a pseudo-terminal, in real time:
// how long after a dropped adapter comes back the run sends the first dispense of the next
// cycle (--reconnect), how long after SIGTERM or SIGHUP the run ends while the line is silent,
// and how soon after its start the program takes a signal itself (before that, the system's
// default ends it, before any file or command). Aims: under 2 s, under 5 s, under 50 ms.
// Usage: bench_unattended_run [repetitions]   (default 5)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

QString program(const char* name) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/") +
           QLatin1String(name);
}

// k7sim with quick movements, tracing every frame, its device behind a link.
struct Simulator {
    QProcess process;
    QByteArray printed;

    explicit Simulator(const QString& link) {
        process.start(program("k7sim"), {QStringLiteral("-v"), QStringLiteral("--dispense-time"),
                                         QStringLiteral("300"), QStringLiteral("--capture-time"),
                                         QStringLiteral("300"), QStringLiteral("--link"), link});
        process.waitForReadyRead(5000);
        process.readLine();
    }
    ~Simulator() {
        process.kill();
        process.waitForFinished(5000);
    }
    int count(const QByteArray& what) {
        printed += process.readAllStandardOutput();
        return static_cast<int>(printed.count(what));
    }
    bool waitFor(const std::function<bool()>& done, int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > milliseconds) {
                return false;
            }
            process.waitForReadyRead(10);
        }
        return true;
    }
    void control(const QByteArray& line) {
        process.write(line + '\n');
        process.waitForBytesWritten(1000);
    }
};

const QByteArray kDispense = "RX 02 44 43 03";

// A run of k7console against k7sim behind a link, in its second cycle.
struct RunInItsSecondCycle {
    QTemporaryDir folder;
    QString link = folder.filePath(QStringLiteral("ttyUSB-k7"));
    Simulator sim{link};
    QProcess run;
    bool there = false;

    RunInItsSecondCycle() {
        run.start(program("k7console"),
                  {QStringLiteral("--port"), QStringLiteral("COM1=") + link,
                   QStringLiteral("--endurance"), QStringLiteral("50"), QStringLiteral("--csv"),
                   folder.filePath(QStringLiteral("run.csv")), QStringLiteral("--reconnect"),
                   QStringLiteral("30")});
        there = sim.waitFor([this] { return sim.count(kDispense) == 2; }, 60000);
    }
};

// Milliseconds from the adapter's return to the next dispense; -1 when it did not come.
double reconnectOnce() {
    RunInItsSecondCycle running;
    if (!running.there) {
        return -1;
    }
    Simulator& sim = running.sim;
    QProcess& run = running.run;
    sim.control("unplug");
    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < 1500) {
        sim.process.waitForReadyRead(50);
        sim.count(kDispense);
    }
    const int before = sim.count(kDispense);
    QElapsedTimer back;
    sim.control("plug");
    back.start();
    const bool came = sim.waitFor([&] { return sim.count(kDispense) > before; }, 30000);
    const double milliseconds = static_cast<double>(back.nsecsElapsed()) / 1e6;
    ::kill(static_cast<pid_t>(run.processId()), SIGKILL);
    run.waitForFinished(5000);
    return came ? milliseconds : -1;
}

// Milliseconds from the signal to the end of the run on a silent line; -1 when it did not end.
double terminateOnce(int signalNumber) {
    RunInItsSecondCycle running;
    if (!running.there) {
        return -1;
    }
    Simulator& sim = running.sim;
    QProcess& run = running.run;
    sim.control("fault no-answer on");
    QElapsedTimer silent;
    silent.start();
    while (silent.elapsed() < 1000) {
        sim.process.waitForReadyRead(50);
    }
    QElapsedTimer ending;
    ending.start();
    ::kill(static_cast<pid_t>(run.processId()), signalNumber);
    const bool ended = run.waitForFinished(30000) && run.exitCode() == 128 + signalNumber;
    return ended ? static_cast<double>(ending.nsecsElapsed()) / 1e6 : -1;
}

// Milliseconds from the start of k7console to the moment it takes SIGTERM itself (it ends with
// its own status and last line rather than by the system's default): the first of a series of
// delays, 1 ms apart, at which it did; -1 when none did.
double signalTakenAfter() {
    QTemporaryDir folder;
    for (int delay = 0; delay <= 100; ++delay) {
        QProcess run;
        run.start(program("k7console"),
                  {QStringLiteral("--simulate"), QStringLiteral("--endurance"), QStringLiteral("1"),
                   QStringLiteral("--csv"), folder.filePath(QStringLiteral("run.csv"))});
        run.waitForStarted(5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::kill(static_cast<pid_t>(run.processId()), SIGTERM);
        run.waitForFinished(10000);
        if (run.exitStatus() == QProcess::NormalExit && run.exitCode() == 143) {
            return delay;
        }
    }
    return -1;
}

void report(const char* what, std::vector<double> figures, double aimMs) {
    std::sort(figures.begin(), figures.end());
    const bool failed = !figures.empty() && figures.front() < 0;
    const double median = figures.empty() ? 0 : figures[figures.size() / 2];
    const double worst = figures.empty() ? 0 : figures.back();
    std::printf("%-44s median %7.0f ms, worst %7.0f ms (aim under %.0f ms)%s\n", what, median,
                worst, aimMs, failed ? "  SOME RUNS FAILED" : "");
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!QFileInfo::exists(program("k7console")) || !QFileInfo::exists(program("k7sim"))) {
        std::fprintf(stderr, "build k7console and k7sim first\n");
        return 1;
    }
    std::vector<double> reconnects;
    std::vector<double> terminations;
    std::vector<double> hangUps;
    std::vector<double> taken;
    for (int i = 0; i < repetitions; ++i) {
        reconnects.push_back(reconnectOnce());
        terminations.push_back(terminateOnce(SIGTERM));
        hangUps.push_back(terminateOnce(SIGHUP));
        taken.push_back(signalTakenAfter());
    }
    report("adapter back -> first dispense of the cycle", reconnects, 2000);
    report("SIGTERM on a silent line -> run ended", terminations, 5000);
    report("SIGHUP on a silent line -> run ended", hangUps, 5000);
    report("start -> a signal is the program's own", taken, 50);
    return 0;
}
