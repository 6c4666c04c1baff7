#pragma once

#include "platform/clock.h"

#include <QDateTime>
#include <QtGlobal>

#include <functional>

namespace k7 {

// A clock for tests: time stands still until something waits on it or a test moves it on.
class VirtualClock final : public Clock {
public:
    // Starts at the given time of day (seconds since midnight) and tick reading.
    explicit VirtualClock(double startTimeOfDay = 36000.0, quint32 startTick = 1000000);

    float timeOfDay() const override;
    quint32 tickCount() const override;
    Micros monotonic() const override { return now_; }
    void sleepFor(Micros duration) override;
    // 2026-01-15 at the start time of day, one hour east of UTC, plus the time gone by.
    QDateTime wallClock() const override;

    void advance(Micros duration);
    void advanceTo(Micros when);
    // Told after each sleep on the clock (a wait on the port or a pause in a handler), not when
    // a test or the timers move it on.
    void setAfterSleep(std::function<void()> afterSleep) { afterSleep_ = std::move(afterSleep); }

private:
    double startTimeOfDay_;
    quint32 startTick_;
    Micros now_{0};
    std::function<void()> afterSleep_;
};

}  // namespace k7
