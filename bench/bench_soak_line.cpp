// A long automatic test in real time against k7sim on a pseudo-terminal, with its movements
// shortened: the real adapter, real timers, "Record Data" on, the capture mode. Prints the
// time per cycle, resident memory at the tenth cycle and at the last beside the monitor log's
// growth, the console's CPU, and whether the counts add up. The 3-second step timers set the
// pace: a cycle takes a little over 6 s.
// Usage: bench_soak_line [cycles]   (default 100)
#include "bench_support.h"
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
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(11, std::atoi(argv[1])) : 100;

    QProcess simulator;
    simulator.start(
        QCoreApplication::applicationDirPath() + QStringLiteral("/../src/k7sim"),
        {QStringLiteral("--no-control"), QStringLiteral("--cards"), QString::number(cycles + 100),
         QStringLiteral("--bin-capacity"), QString::number(cycles + 100),
         QStringLiteral("--dispense-time"), QStringLiteral("200"), QStringLiteral("--capture-time"),
         QStringLiteral("200")});
    if (!simulator.waitForReadyRead(5000)) {
        std::fprintf(stderr, "k7sim did not start (build the k7sim program first)\n");
        return 1;
    }
    k7::PortMap map;
    map.set(1, {QString::fromLocal8Bit(simulator.readLine()).trimmed(), QString()});
    k7::QtSerialPort port(map);
    k7::SystemClock clock;
    k7::QtTimerFactory timers;
    k7::ScriptedPrompts prompts;
    k7::Console console(k7::ConsoleSeams{port, clock, timers, prompts});
    console.start();
    console.aboutForm().click(k7::AboutDialogControls::Command2);
    prompts.onModal = [&console](k7::Form&) {
        console.comPortForm().click(k7::ComPortSetK7Controls::Command1);
    };
    k7::FakamainForm& form = console.mainForm();
    form.click(k7::FakamainControls::ComSetK7);
    if (!port.isOpen()) {
        std::fprintf(stderr, "the console did not connect to k7sim\n");
        return 1;
    }
    k7::bench::startAutomaticTestUntilStop(form);

    double residentAt10 = 0;
    qsizetype logAt10 = 0;
    double cpuAt10 = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 at10 = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const int done = console.readModel().cyclesCounted();
        if (residentAt10 == 0 && done >= 10) {
            residentAt10 = k7::bench::residentMegabytes();
            logAt10 = console.monitor().text().size();
            cpuAt10 = k7::bench::cpuSeconds();
            at10 = elapsed.elapsed();
        }
        if (done >= cycles || !form.isEnabled(k7::FakamainControls::AutostopK7)) {
            QCoreApplication::quit();
        }
    });
    watch.start(50);
    QCoreApplication::exec();
    const double residentAtEnd = k7::bench::residentMegabytes();
    const qsizetype logAtEnd = console.monitor().text().size();
    const double cpu = k7::bench::cpuSeconds() - cpuAt10;
    const double seconds = static_cast<double>(elapsed.elapsed() - at10) / 1000.0;
    const int done = console.readModel().cyclesCounted();
    form.click(k7::FakamainControls::AutostopK7);
    simulator.kill();
    simulator.waitForFinished(5000);

    const auto count = [&form](const QString& label) { return form.text(label).toLongLong(); };
    const bool addsUp =
        count(k7::FakamainControls::LabelK75) <=
            count(k7::FakamainControls::LabelK76) + count(k7::FakamainControls::LabelK77) + 1 &&
        count(k7::FakamainControls::LabelK712) <=
            count(k7::FakamainControls::LabelK711) + count(k7::FakamainControls::LabelK710) + 1;
    const double logMegabytes = static_cast<double>(logAtEnd - logAt10) * 2 / (1024.0 * 1024.0);
    std::printf("soak against k7sim, capture mode, Record Data on: %d cycles\n", done);
    std::printf("  %.2f s a cycle from cycle 10 on; console CPU %.3f %% of a core\n",
                seconds / std::max(1, done - 10), cpu / std::max(seconds, 1e-9) * 100.0);
    std::printf("  resident memory  cycle 10: %.1f MB   cycle %d: %.1f MB   difference %.2f MB\n",
                residentAt10, done, residentAtEnd, residentAtEnd - residentAt10);
    std::printf(
        "  monitor log grew by %.3f MB; difference with the log aside %.2f MB (aim: "
        "under 1 MB)\n",
        logMegabytes, residentAtEnd - residentAt10 - logMegabytes);
    std::printf("  counts: dispensed %lld of %lld, captured %lld of %lld, errors %lld + %lld: %s\n",
                count(k7::FakamainControls::LabelK76), count(k7::FakamainControls::LabelK75),
                count(k7::FakamainControls::LabelK711), count(k7::FakamainControls::LabelK712),
                count(k7::FakamainControls::LabelK77), count(k7::FakamainControls::LabelK710),
                addsUp ? "add up" : "DO NOT ADD UP");
    return done >= cycles && addsUp ? 0 : 1;
}
