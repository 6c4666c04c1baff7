#pragma once

#include "platform/clock.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace k7 {

// A window timer: an interval in milliseconds and an enabled state. While enabled with an
// interval above zero it ticks every interval. Setting the interval, or enabling a disabled
// timer, starts the count again; enabling an enabled timer changes nothing. A tick that falls
// due while the thread is busy is delivered once, when it is free again.
class Timer {
public:
    virtual ~Timer() = default;

    virtual void setInterval(int milliseconds) = 0;
    virtual int interval() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;

    void setHandler(std::function<void()> handler) { handler_ = std::move(handler); }

protected:
    void fire() {
        if (handler_) {
            handler_();
        }
    }

private:
    std::function<void()> handler_;
};

class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    // The name is for diagnostics only ("TimerK7").
    virtual std::unique_ptr<Timer> createTimer(const QString& name) = 0;
};

// Timers on the Qt event loop of the calling thread.
class QtTimerFactory final : public TimerFactory {
public:
    std::unique_ptr<Timer> createTimer(const QString& name) override;
};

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
