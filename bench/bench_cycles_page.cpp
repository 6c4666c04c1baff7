// The "Cycles" page at a full table: 100,000 records of one automatic test filled on virtual
// time, then the page redrawn (records read, thinned, handed to the chart) and painted offscreen.
// Prints the figures; judges nothing.
//
// Runs on whatever display platform the environment gives (QT_QPA_PLATFORM=offscreen works).

#include "app/views/cycles_page.h"
#include "status/cycle_records.h"
#include "support/doubles/virtual_clock.h"

#include <QApplication>
#include <QChart>
#include <QElapsedTimer>
#include <QXYSeries>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;

namespace {

double ms(qint64 nanoseconds) {
    return static_cast<double>(nanoseconds) / 1e6;
}

// Alternate dispenses and captures of about 1.5 s and 1.3 s, every 97th capture an error.
void fill(k7::VirtualClock& clock, k7::CycleRecords& records, qsizetype count) {
    records.testStarting();
    for (qsizetype i = 0; i < count; ++i) {
        const bool dispense = i % 2 == 0;
        const auto operation = dispense ? k7::CardOperation::Dispense : k7::CardOperation::Capture;
        records.accepted(operation, dispense ? QStringLiteral("DC") : QStringLiteral("CP"), true);
        clock.advance(
            std::chrono::microseconds((dispense ? 1500000 : 1300000) + (i * 7919) % 40000));
        records.noteReply(QStringLiteral("0000"));
        records.closed(operation, dispense || i % 97 != 0);
        clock.advance(200ms);
    }
}

struct Figures {
    double median = 0;
    double slowest = 0;
};

Figures figures(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    k7::VirtualClock clock;
    k7::CycleRecords records(clock);

    QElapsedTimer timer;
    timer.start();
    fill(clock, records, k7::CycleRecords::kDefaultCapacity);
    std::printf("records kept:                         %lld (filled in %.1f ms)\n",
                static_cast<long long>(records.size()), ms(timer.nsecsElapsed()));

    k7::CyclesPage page(records, [] {});
    page.resize(1000, 600);
    page.show();
    QApplication::processEvents();

    constexpr int kRounds = 10;
    std::vector<double> redraws;
    std::vector<double> paints;
    for (int round = 0; round < kRounds; ++round) {
        timer.restart();
        page.redraw();
        redraws.push_back(ms(timer.nsecsElapsed()));
        timer.restart();
        const QPixmap painted = page.grab();
        paints.push_back(ms(timer.nsecsElapsed()));
    }
    qsizetype drawn = 0;
    for (QAbstractSeries* series : page.chart()->series()) {
        drawn += static_cast<QXYSeries*>(series)->count();
    }
    const Figures redraw = figures(redraws);
    const Figures paint = figures(paints);
    std::printf("points drawn of %lld:                 %lld\n",
                static_cast<long long>(records.size()), static_cast<long long>(drawn));
    std::printf("redraw (read, thin, hand to chart):   median %.1f ms, slowest %.1f ms\n",
                redraw.median, redraw.slowest);
    std::printf("paint offscreen:                      median %.1f ms, slowest %.1f ms\n",
                paint.median, paint.slowest);
    std::printf("redraw and paint:                     %.1f ms (a redraw every %d ms at most)\n",
                redraw.median + paint.median, k7::CyclesPage::kRedrawDelay);
    timer.restart();
    const QByteArray csv = records.toCsv();
    std::printf("CSV of the whole table:               %.1f ms, %.1f MB\n",
                ms(timer.nsecsElapsed()), static_cast<double>(csv.size()) / (1024.0 * 1024.0));
    return 0;
}
