// Measures how long an automatic test of 999 cycles takes in real time when it runs on virtual
// time against the simulated dispenser in process, in each mode, and how many poll ticks and
// how much virtual time it spans.
// Usage: bench_endurance [cycles]   (default 999)
#include "forms/fakamain_controls.h"
#include "support/simulated_console.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace std::chrono_literals;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 999;
    for (const bool captureMode : {true, false}) {
        k7::sim::DispenserOptions plenty;
        plenty.cards = cycles + 100;
        plenty.binCapacity = cycles + 100;
        k7::testing::SimulatedConsole simulated(plenty);
        simulated.commSetup();
        k7::VirtualClock& clock = simulated.clock;
        k7::VirtualScheduler& scheduler = simulated.scheduler;
        k7::FakamainForm& form = simulated.form();
        form.setChecked(k7::FakamainControls::CheckK71, true);
        form.click(k7::FakamainControls::CheckK71);
        form.setText(k7::FakamainControls::TextK71, QString::number(cycles));
        form.setChecked(k7::FakamainControls::OptionK72_0, captureMode);
        form.setChecked(k7::FakamainControls::OptionK72_1, !captureMode);

        QElapsedTimer elapsed;
        elapsed.start();
        const k7::Clock::Micros virtualStart = clock.monotonic();
        const int ticksBefore = scheduler.ticksFired();
        form.click(k7::FakamainControls::AutofakaK7);
        scheduler.runUntil([&form] { return !form.isEnabled(k7::FakamainControls::AutostopK7); },
                           clock.monotonic() + std::chrono::hours(48));
        const double seconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
        const double virtualHours =
            std::chrono::duration<double>(clock.monotonic() - virtualStart).count() / 3600.0;
        std::printf("%-14s %d cycles (%s counted): %.3f s real, %.2f h virtual, %d timer ticks\n",
                    captureMode ? "capture mode" : "out mode", cycles,
                    qPrintable(form.text(k7::FakamainControls::LabelK76)), seconds, virtualHours,
                    scheduler.ticksFired() - ticksBefore);
    }
    return 0;
}
