#pragma once

#include "platform/clock.h"
#include "platform/timers.h"
#include "support/doubles/virtual_clock.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace k7 {

class VirtualTimer;

// Timers on a virtual clock for tests: nothing fires until the test runs the scheduler, which
// fires the due timers in time order and moves the clock to each tick as it goes.
class VirtualScheduler final : public TimerFactory {
public:
    explicit VirtualScheduler(VirtualClock& clock) : clock_(clock) {}
    ~VirtualScheduler() override;

    std::unique_ptr<Timer> createTimer(const QString& name) override;

    // Fires every tick due up to the given time, then leaves the clock there.
    void runUntil(Clock::Micros when);
    void runFor(Clock::Micros duration) { runUntil(clock_.monotonic() + duration); }
    // Fires ticks until the condition holds or the limit passes; tells whether it holds.
    bool runUntil(const std::function<bool()>& condition, Clock::Micros limit);
    // The number of ticks fired so far, by every timer.
    int ticksFired() const { return ticksFired_; }

    VirtualClock& clock() { return clock_; }

private:
    friend class VirtualTimer;
    VirtualTimer* nextDue(Clock::Micros until) const;
    bool fireNext(Clock::Micros until);
    void forget(VirtualTimer* timer);

    VirtualClock& clock_;
    std::vector<VirtualTimer*> timers_;
    int ticksFired_ = 0;
};

}  // namespace k7
