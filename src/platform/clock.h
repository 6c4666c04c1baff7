#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <chrono>

namespace k7 {

// The console's view of time. Handlers read the time of day and the millisecond tick the way
// the dispenser's timing rules are written; every wait is measured on the monotonic clock so
// that midnight and the 32-bit tick wrap never stretch or cut it short.
class Clock {
public:
    using Micros = std::chrono::microseconds;

    virtual ~Clock() = default;

    // Seconds since midnight, with a fraction, in single precision.
    virtual float timeOfDay() const = 0;
    // Milliseconds since some start, 32 bits wide; wraps after about 49.7 days.
    virtual quint32 tickCount() const = 0;
    // Never goes backwards, never wraps.
    virtual Micros monotonic() const = 0;
    // Blocks the calling thread for the given time (a virtual clock simply moves on).
    virtual void sleepFor(Micros duration) = 0;
    // The date and time on the wall, with the local offset from UTC, to the millisecond: what
    // a record is stamped with so that it can be matched with what happened at the bench.
    virtual QDateTime wallClock() const;
};

// The system's clocks.
class SystemClock final : public Clock {
public:
    float timeOfDay() const override;
    quint32 tickCount() const override;
    Micros monotonic() const override;
    void sleepFor(Micros duration) override;
};

}  // namespace k7
