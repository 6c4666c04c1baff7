// Measures what the durable records of an unattended run cost: an automatic test of 999 cycles
// in capture mode on virtual time against the simulated dispenser in process, run through
// EnduranceRun as k7console --endurance runs it, with no files, with each file alone and with
// all of them (cycle table, log, Prometheus text, JUnit report, and the chart drawn at the end).
// On virtual time a cycle takes well under a millisecond, so the disk is all there is; then the
// cost of one appended row on its own, of one rewrite of the Prometheus text, and of one fsync.
// The files go to a folder beside this program, on the disk the build is on.
// Usage: bench_durable_records [cycles]   (default 999)
#include "app/views/chart_file.h"
#include "console/console.h"
#include "console/headless_prompts.h"
#include "forms/fakamain_controls.h"
#include "link/monitor_text.h"
#include "platform/durable_file.h"
#include "platform/whole_file.h"
#include "sim/simulated_port.h"
#include "support/doubles/virtual_scheduler.h"
#include "unattended/endurance_run.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <unistd.h>

using namespace k7;

namespace {

constexpr int kRepeats = 5;
constexpr int kAppends = 10000;
constexpr int kSyncs = 20;
constexpr int kMetricsRewrites = 1000;

enum Output : unsigned {
    kCsv = 1,
    kLog = 2,
    kMetrics = 4,
    kJunit = 8,
    kChart = 16,
    // No file, but the monitor keeps every line, as it does for --log ("Record Data").
    kRecordData = 32,
};
constexpr unsigned kFour = kCsv | kLog | kMetrics | kJunit;

struct Setup {
    const char* name;
    unsigned outputs;
};

const Setup kSetups[] = {
    {"no files", 0},
    {"no files, Record Data", kRecordData},
    {"--csv", kCsv},
    {"--log", kLog},
    {"--metrics", kMetrics},
    {"--junit", kJunit},
    {"all but --metrics", kFour & ~kMetrics},
    {"the four", kFour},
    {"the four + chart", kFour | kChart},
};

size_t setupWith(unsigned outputs) {
    for (size_t setup = 0; setup < std::size(kSetups); ++setup) {
        if (kSetups[setup].outputs == outputs) {
            return setup;
        }
    }
    return 0;
}

struct RunFigures {
    double seconds = 0;
    double chartSeconds = 0;
    int exitStatus = -1;
    qint64 records = 0;
    qint64 monitorAppends = 0;
};

RunFigures runOnce(int cycles, unsigned outputs, const QString& folder) {
    VirtualClock clock;
    VirtualScheduler scheduler{clock};
    sim::DispenserOptions plenty;
    plenty.cards = cycles + 100;
    plenty.binCapacity = cycles + 100;
    sim::SimulatedPort port(clock, plenty);
    HeadlessPrompts prompts;
    Console console{ConsoleSeams{port, clock, scheduler, prompts}};

    EnduranceRun::Options options;
    options.quantity = cycles;
    options.mode = EnduranceRun::Mode::Capture;
    const auto pathIf = [&folder, outputs](unsigned output, const char* name) {
        return (outputs & output) != 0 ? QDir(folder).filePath(QLatin1String(name)) : QString();
    };
    options.csvPath = pathIf(kCsv, "run.csv");
    options.logPath = pathIf(kLog, "run.log");
    options.metricsPath = pathIf(kMetrics, "run.prom");
    options.junitPath = pathIf(kJunit, "run.xml");
    options.chartPath = pathIf(kChart, "run.svg");
    EnduranceRun run(console, prompts, scheduler, options,
                     EnduranceRun::Output{[](const QString&) {}, false});

    RunFigures figures;
    run.setChartDrawer([&figures](const CycleRecords& records, const QString& path) {
        QElapsedTimer drawing;
        drawing.start();
        std::optional<QString> failure = writeCycleChart(records, path);
        figures.chartSeconds = static_cast<double>(drawing.nsecsElapsed()) / 1e9;
        return failure;
    });
    QObject::connect(&console.monitor(), &MonitorText::appended,
                     [&figures] { ++figures.monitorAppends; });
    QObject::connect(&console.cycleRecords(), &CycleRecords::recordAdded,
                     [&figures] { ++figures.records; });

    QElapsedTimer elapsed;
    elapsed.start();
    const std::optional<int> early = run.start();
    if ((outputs & kRecordData) != 0) {
        console.mainForm().setChecked(k7::FakamainControls::Check1, true);
    }
    if (!early) {
        scheduler.runUntil([&run] { return run.isFinished(); },
                           clock.monotonic() + std::chrono::hours(48));
    }
    figures.seconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
    figures.exitStatus = early ? *early : run.exitStatus().value_or(-1);
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[at];
}

QByteArray secondLineOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    return lines.size() > 1 ? lines.at(1) + '\n' : QByteArray();
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each append of the row timed on its own, into a DurableFile that syncs as it does in a run.
std::vector<double> appendTimes(const QString& path, const QByteArray& row) {
    DurableFile file;
    if (const std::optional<QString> failure = file.open(path, true)) {
        std::printf("cannot write %s: %s\n", qPrintable(path), qPrintable(*failure));
        return {};
    }
    std::vector<double> micros;
    micros.reserve(kAppends);
    QElapsedTimer timer;
    for (int i = 0; i < kAppends; ++i) {
        timer.start();
        const std::optional<QString> failure = file.append(row);
        micros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e3);
        if (failure) {
            std::printf("append failed: %s\n", qPrintable(*failure));
            return {};
        }
    }
    file.close();
    return micros;
}

// One row appended, then made durable at once: what the once-a-second sync costs each time.
std::vector<double> syncTimes(const QString& path, const QByteArray& row) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        return {};
    }
    std::vector<double> micros;
    QElapsedTimer timer;
    for (int i = 0; i < kSyncs; ++i) {
        file.write(row);
        timer.start();
        ::fsync(file.handle());
        micros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e3);
    }
    return micros;
}

std::vector<double> rewriteTimes(const QString& path, const QByteArray& content) {
    std::vector<double> micros;
    QElapsedTimer timer;
    for (int i = 0; i < kMetricsRewrites; ++i) {
        timer.start();
        writeWholeFile(path, content);
        micros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e3);
    }
    return micros;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 999;

    QTemporaryDir folder(QDir(QCoreApplication::applicationDirPath())
                             .filePath(QStringLiteral("durable-records-XXXXXX")));
    if (!folder.isValid()) {
        std::printf("cannot make a folder beside %s\n",
                    qPrintable(QCoreApplication::applicationDirPath()));
        return 1;
    }
    const QStorageInfo disk(folder.path());
    std::printf("files in %s (%s on %s)%s\n", qPrintable(folder.path()),
                disk.fileSystemType().constData(), disk.device().constData(),
                disk.fileSystemType() == "tmpfs" ? "  -- a tmpfs: the figures miss the disk" : "");

    // The setups run in turns, so that a slow moment of the machine falls on all of them.
    std::vector<std::vector<RunFigures>> runs(std::size(kSetups));
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        for (size_t setup = 0; setup < std::size(kSetups); ++setup) {
            const QString where = folder.filePath(QStringLiteral("run%1").arg(setup));
            QDir().mkpath(where);
            // What the run before left in the system's cache is written out first, so that
            // the disk is not still busy with it during this one.
            ::sync();
            runs[setup].push_back(runOnce(cycles, kSetups[setup].outputs, where));
        }
    }

    const auto medianOf = [&runs](size_t setup, double RunFigures::*field) {
        std::vector<double> values;
        for (const RunFigures& figures : runs[setup]) {
            values.push_back(figures.*field);
        }
        return median(values);
    };
    const double off = medianOf(setupWith(0), &RunFigures::seconds);
    std::printf("%d cycles in capture mode on virtual time, median of %d runs each:\n", cycles,
                kRepeats);
    for (size_t setup = 0; setup < std::size(kSetups); ++setup) {
        const RunFigures& first = runs[setup].front();
        bool allPassed = true;
        for (const RunFigures& figures : runs[setup]) {
            allPassed = allPassed && figures.exitStatus == EnduranceRun::kPassed;
        }
        const double seconds = medianOf(setup, &RunFigures::seconds);
        std::printf(
            "  %-21s %7.3f s real  %5.2fx  (%lld records, %lld monitor lines%s)\n",
            kSetups[setup].name, seconds, seconds / off, static_cast<long long>(first.records),
            static_cast<long long>(first.monitorAppends), allPassed ? "" : "; a run did NOT pass");
    }
    const size_t four = setupWith(kFour);
    const size_t withChart = setupWith(kFour | kChart);
    const double on = medianOf(four, &RunFigures::seconds);
    const double chart = medianOf(withChart, &RunFigures::chartSeconds);
    const double onWithChart = medianOf(withChart, &RunFigures::seconds);
    std::printf("real time off %.3f s, on %.3f s: %.2fx (aim: under 1.5x)\n", off, on, on / off);
    // --log keeps every monitor line in memory as "Record Data" does; what the disk adds on top
    // of that is what the files cost.
    const double recordData = medianOf(setupWith(kRecordData), &RunFigures::seconds);
    std::printf("against Record Data on without files (%.3f s): %.2fx\n", recordData,
                on / recordData);
    std::printf("the chart, drawn once at the end: %.3f s (with it %.3f s, %.2fx)\n", chart,
                onWithChart, onWithChart / off);

    // The pieces, each on its own.
    const QString runFolder = folder.filePath(QStringLiteral("run%1").arg(four));
    QByteArray row = secondLineOf(QDir(runFolder).filePath(QStringLiteral("run.csv")));
    if (row.isEmpty()) {
        row = "1,1,1,dispense,DC,success,0001,2024-01-01T00:00:00.000,1.500,\r\n";
    }
    const std::vector<double> appends =
        appendTimes(folder.filePath(QStringLiteral("appends.csv")), row);
    const std::vector<double> syncs = syncTimes(folder.filePath(QStringLiteral("syncs.csv")), row);
    const QByteArray metricsText = contentOf(QDir(runFolder).filePath(QStringLiteral("run.prom")));
    const std::vector<double> rewrites =
        rewriteTimes(folder.filePath(QStringLiteral("rewrites.prom")), metricsText);
    if (appends.empty() || syncs.empty()) {
        return 1;
    }
    const double append = median(appends);
    std::printf(
        "one DurableFile::append of a %lld-byte row (%d in a row, syncing at most once a "
        "second): median %.1f us, p99 %.1f us, max %.1f us\n",
        static_cast<long long>(row.size()), kAppends, append, percentile(appends, 0.99),
        percentile(appends, 1.0));
    std::printf("one fsync after a row: median %.0f us, max %.0f us (%d of them)\n", median(syncs),
                percentile(syncs, 1.0), kSyncs);
    const double rewrite = median(rewrites);
    std::printf(
        "one atomic rewrite of the %lld-byte Prometheus text: median %.0f us, p99 %.0f us\n",
        static_cast<long long>(metricsText.size()), rewrite, percentile(rewrites, 0.99));

    const size_t metricsAlone = setupWith(kMetrics);
    std::printf(
        "in the run, one record's rewrite of the Prometheus text costs %.0f us ((--metrics "
        "- no files) / records)\n",
        (medianOf(metricsAlone, &RunFigures::seconds) - off) /
            static_cast<double>(runs[metricsAlone].front().records) * 1e6);

    const RunFigures& counts = runs[four].front();
    const double rowsPerCycle = static_cast<double>(counts.records) / cycles;
    const double linesPerCycle = static_cast<double>(counts.monitorAppends) / cycles;
    const double appendsPerCycle = (rowsPerCycle + linesPerCycle) * append;
    const double rewritesPerCycle = rowsPerCycle * rewrite;
    std::printf(
        "per cycle: %.1f rows + %.1f log lines appended = %.0f us, %.1f Prometheus "
        "rewrites = %.0f us; %.2f ms in all\n",
        rowsPerCycle, linesPerCycle, appendsPerCycle, rowsPerCycle, rewritesPerCycle,
        (appendsPerCycle + rewritesPerCycle) / 1e3);
    std::printf("in real time a cycle lasts 1.5-8 s: the records take %.3f %% to %.3f %% of it\n",
                (appendsPerCycle + rewritesPerCycle) / 1.5e6 * 100,
                (appendsPerCycle + rewritesPerCycle) / 8e6 * 100);
    return 0;
}
