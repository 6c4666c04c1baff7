// A long automatic test on virtual time: the simulated dispenser in process, "Record Data" on,
// the capture mode, run past 10,000 cycles. Prints the real time it took, resident memory at
// cycle 1,000 and at cycle 10,000 beside the monitor log's growth in between, and whether the
// counts add up at the end.
// Usage: bench_soak [cycles]   (default 10000)
#include "bench_support.h"
#include "forms/fakamain_controls.h"
#include "support/simulated_console.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(2000, std::atoi(argv[1])) : 10000;

    k7::sim::DispenserOptions plenty;
    plenty.cards = cycles + 1000;
    plenty.binCapacity = cycles + 1000;
    k7::testing::SimulatedConsole simulated(plenty);
    simulated.commSetup();
    k7::Console& console = simulated.console;
    k7::VirtualClock& clock = simulated.clock;
    k7::VirtualScheduler& scheduler = simulated.scheduler;
    k7::FakamainForm& form = simulated.form();
    k7::bench::startAutomaticTestUntilStop(form);

    const auto runTo = [&](int count) {
        return scheduler.runUntil([&] { return console.readModel().cyclesCounted() >= count; },
                                  clock.monotonic() + std::chrono::hours(24 * 30));
    };
    QElapsedTimer elapsed;
    elapsed.start();
    if (!runTo(1000)) {
        std::fprintf(stderr, "the test stopped before cycle 1,000\n");
        return 1;
    }
    const double residentAt1000 = k7::bench::residentMegabytes();
    const qsizetype logAt1000 = console.monitor().text().size();
    if (!runTo(cycles)) {
        std::fprintf(stderr, "the test stopped before cycle %d\n", cycles);
        return 1;
    }
    const double residentAtEnd = k7::bench::residentMegabytes();
    const qsizetype logAtEnd = console.monitor().text().size();
    form.click(k7::FakamainControls::AutostopK7);
    scheduler.runFor(std::chrono::seconds(10));
    const double seconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;

    const auto count = [&form](const QString& label) { return form.text(label).toLongLong(); };
    const bool addsUp =
        count(k7::FakamainControls::LabelK75) ==
            count(k7::FakamainControls::LabelK76) + count(k7::FakamainControls::LabelK77) &&
        count(k7::FakamainControls::LabelK712) ==
            count(k7::FakamainControls::LabelK711) + count(k7::FakamainControls::LabelK710) &&
        !console.readModel().dispensePending() && !console.readModel().capturePending();
    const double logMegabytes = static_cast<double>(logAtEnd - logAt1000) * 2 / (1024.0 * 1024.0);
    std::printf("soak, capture mode, Record Data on: %d cycles in %.2f s real (%.1f h virtual)\n",
                console.readModel().cyclesCounted(), seconds,
                std::chrono::duration<double>(clock.monotonic()).count() / 3600.0);
    std::printf(
        "  resident memory  cycle 1,000: %.1f MB   cycle %d: %.1f MB   difference %.2f MB\n",
        residentAt1000, cycles, residentAtEnd, residentAtEnd - residentAt1000);
    std::printf("  monitor log      grew by %.2f MB of text (%lld characters) in between\n",
                logMegabytes, static_cast<long long>(logAtEnd - logAt1000));
    std::printf("  difference with the log aside: %.2f MB (aim: under 1 MB)\n",
                residentAtEnd - residentAt1000 - logMegabytes);
    std::printf("  counts: dispensed %lld of %lld, captured %lld of %lld, errors %lld + %lld: %s\n",
                count(k7::FakamainControls::LabelK76), count(k7::FakamainControls::LabelK75),
                count(k7::FakamainControls::LabelK711), count(k7::FakamainControls::LabelK712),
                count(k7::FakamainControls::LabelK77), count(k7::FakamainControls::LabelK710),
                addsUp ? "add up" : "DO NOT ADD UP");
    return addsUp ? 0 : 1;
}
