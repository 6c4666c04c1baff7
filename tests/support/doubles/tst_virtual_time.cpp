#include "support/doubles/virtual_clock.h"
#include "support/doubles/virtual_scheduler.h"

#include <QTest>

using namespace k7;
using namespace std::chrono_literals;

class VirtualTimeTest : public QObject {
    Q_OBJECT
private slots:
    void timersFireInTimeOrder();
    void ticksMissedWhileBusyComeOnce();
    void enablingAnEnabledTimerKeepsItsCount();
    void settingTheIntervalStartsTheCountAgain();
    void handlerThatStopsItsTimer();
    void clockWrapsAtMidnightAndTheTickAt32Bits();
};

void VirtualTimeTest::timersFireInTimeOrder() {
    VirtualClock clock;
    VirtualScheduler scheduler(clock);
    QStringList fired;
    auto fast = scheduler.createTimer("fast");
    auto slow = scheduler.createTimer("slow");
    fast->setHandler([&] { fired << QString("fast@%1").arg(clock.monotonic().count() / 1000); });
    slow->setHandler([&] { fired << QString("slow@%1").arg(clock.monotonic().count() / 1000); });
    fast->setInterval(100);
    slow->setInterval(250);
    fast->setEnabled(true);
    slow->setEnabled(true);
    scheduler.runFor(500ms);
    QCOMPARE(fired, QStringList({"fast@100", "fast@200", "slow@250", "fast@300", "fast@400",
                                 "fast@500", "slow@500"}));
    QCOMPARE(clock.monotonic(), Clock::Micros(500ms));
}

void VirtualTimeTest::ticksMissedWhileBusyComeOnce() {
    VirtualClock clock;
    VirtualScheduler scheduler(clock);
    QList<qint64> at;
    auto poll = scheduler.createTimer("poll");
    poll->setHandler([&] {
        at << clock.monotonic().count() / 1000;
        if (at.size() == 1) {
            clock.advance(2500ms);  // a handler that waits on the dispenser
        }
    });
    poll->setInterval(100);
    poll->setEnabled(true);
    scheduler.runFor(2800ms);
    QCOMPARE(at, QList<qint64>({100, 2600, 2700, 2800}));
}

void VirtualTimeTest::enablingAnEnabledTimerKeepsItsCount() {
    VirtualClock clock;
    VirtualScheduler scheduler(clock);
    int ticks = 0;
    auto timer = scheduler.createTimer("t");
    timer->setHandler([&] { ++ticks; });
    timer->setInterval(100);
    timer->setEnabled(true);
    scheduler.runFor(60ms);
    timer->setEnabled(true);
    scheduler.runFor(40ms);
    QCOMPARE(ticks, 1);
}

void VirtualTimeTest::settingTheIntervalStartsTheCountAgain() {
    VirtualClock clock;
    VirtualScheduler scheduler(clock);
    int ticks = 0;
    auto timer = scheduler.createTimer("t");
    timer->setHandler([&] { ++ticks; });
    timer->setInterval(100);
    timer->setEnabled(true);
    scheduler.runFor(60ms);
    timer->setInterval(100);
    scheduler.runFor(90ms);
    QCOMPARE(ticks, 0);
    scheduler.runFor(10ms);
    QCOMPARE(ticks, 1);
    timer->setInterval(0);  // no interval, no ticks
    scheduler.runFor(1s);
    QCOMPARE(ticks, 1);
}

void VirtualTimeTest::handlerThatStopsItsTimer() {
    VirtualClock clock;
    VirtualScheduler scheduler(clock);
    int ticks = 0;
    auto step = scheduler.createTimer("step");
    step->setHandler([&] {
        ++ticks;
        step->setEnabled(false);
    });
    step->setInterval(3000);
    step->setEnabled(true);
    QVERIFY(scheduler.runUntil([&] { return ticks == 1; }, 10s));
    QCOMPARE(clock.monotonic(), Clock::Micros(3s));
    scheduler.runFor(10s);
    QCOMPARE(ticks, 1);
}

void VirtualTimeTest::clockWrapsAtMidnightAndTheTickAt32Bits() {
    VirtualClock clock(86399.5, 0xFFFFFFFFu - 99);
    clock.advance(1s);
    QCOMPARE(clock.timeOfDay(), 0.5f);
    QCOMPARE(clock.tickCount(), quint32(900));
    QCOMPARE(clock.monotonic(), Clock::Micros(1s));
}

QTEST_GUILESS_MAIN(VirtualTimeTest)
#include "tst_virtual_time.moc"
