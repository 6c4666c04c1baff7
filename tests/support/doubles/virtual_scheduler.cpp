#include "support/doubles/virtual_scheduler.h"

#include <algorithm>

namespace k7 {

class VirtualTimer final : public Timer {
public:
    VirtualTimer(VirtualScheduler& scheduler, QString name)
        : scheduler_(&scheduler), name_(std::move(name)) {}
    ~VirtualTimer() override {
        if (scheduler_ != nullptr) {
            scheduler_->forget(this);
        }
    }

    void setInterval(int milliseconds) override {
        interval_ = std::max(0, milliseconds);
        restart();
    }
    int interval() const override { return interval_; }

    void setEnabled(bool enabled) override {
        if (enabled == enabled_) {
            return;
        }
        enabled_ = enabled;
        restart();
    }
    bool isEnabled() const override { return enabled_; }

    bool ticking() const { return enabled_ && interval_ > 0; }
    Clock::Micros due() const { return due_; }

    void tick() {
        const quint64 generation = generation_;
        const Clock::Micros firedAt = due_;
        fire();
        if (scheduler_ == nullptr || generation != generation_) {
            return;  // the handler set the timer again: its own count stands
        }
        due_ = firedAt + period();
        const Clock::Micros now = scheduler_->clock_.monotonic();
        if (due_ < now) {
            due_ = now;  // ticks missed while the handler ran come once
        }
    }

    void detach() { scheduler_ = nullptr; }

private:
    Clock::Micros period() const { return std::chrono::milliseconds(interval_); }
    void restart() {
        ++generation_;
        if (scheduler_ != nullptr) {
            due_ = scheduler_->clock_.monotonic() + period();
        }
    }

    VirtualScheduler* scheduler_;
    QString name_;
    int interval_ = 0;
    bool enabled_ = false;
    Clock::Micros due_{0};
    quint64 generation_ = 0;
};

VirtualScheduler::~VirtualScheduler() {
    for (VirtualTimer* timer : timers_) {
        timer->detach();
    }
}

std::unique_ptr<Timer> VirtualScheduler::createTimer(const QString& name) {
    auto timer = std::make_unique<VirtualTimer>(*this, name);
    timers_.push_back(timer.get());
    return timer;
}

void VirtualScheduler::forget(VirtualTimer* timer) {
    timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
}

VirtualTimer* VirtualScheduler::nextDue(Clock::Micros until) const {
    VirtualTimer* next = nullptr;
    for (VirtualTimer* timer : timers_) {
        if (timer->ticking() && timer->due() <= until &&
            (next == nullptr || timer->due() < next->due())) {
            next = timer;
        }
    }
    return next;
}

bool VirtualScheduler::fireNext(Clock::Micros until) {
    VirtualTimer* next = nextDue(until);
    if (next == nullptr) {
        return false;
    }
    clock_.advanceTo(next->due());
    ++ticksFired_;
    next->tick();
    return true;
}

void VirtualScheduler::runUntil(Clock::Micros when) {
    while (fireNext(when)) {
    }
    clock_.advanceTo(when);
}

bool VirtualScheduler::runUntil(const std::function<bool()>& condition, Clock::Micros limit) {
    const Clock::Micros end = clock_.monotonic() + limit;
    while (!condition()) {
        if (!fireNext(end)) {
            clock_.advanceTo(end);
            return condition();
        }
    }
    return true;
}

}  // namespace k7
