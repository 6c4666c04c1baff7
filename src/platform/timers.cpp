#include "platform/timers.h"

#include <QTimer>

#include <algorithm>

namespace k7 {

namespace {

class QtTimer final : public Timer {
public:
    explicit QtTimer(const QString& name) {
        timer_.setObjectName(name);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }

    void setInterval(int milliseconds) override {
        interval_ = std::max(0, milliseconds);
        apply(true);
    }
    int interval() const override { return interval_; }

    void setEnabled(bool enabled) override {
        if (enabled == enabled_) {
            return;
        }
        enabled_ = enabled;
        apply(true);
    }
    bool isEnabled() const override { return enabled_; }

private:
    // How long an overdue tick waits, so that the input queued meanwhile goes first.
    static constexpr int kGraceMilliseconds = 1;

    void tick() {
        if (inGrace_) {
            // Back to the own interval, counted from this tick.
            inGrace_ = false;
            timer_.start(interval_);
        }
        fire();
        // A tick that outlasted its interval (the poll waits 200 ms in a 100 ms timer) leaves
        // the next one due at once. GLib's event loop, the default on Linux desktops, then runs
        // the timer ahead of the window system's input every time round, and the window no
        // longer answers a click. Like a window timer, an overdue tick gives way: it comes a
        // moment later, once the input that waited has been handled.
        if (timer_.isActive() && timer_.remainingTime() == 0) {
            inGrace_ = true;
            timer_.start(kGraceMilliseconds);
        }
    }

    void apply(bool restart) {
        inGrace_ = false;
        if (enabled_ && interval_ > 0) {
            if (restart || !timer_.isActive()) {
                timer_.start(interval_);
            }
        } else {
            timer_.stop();
        }
    }

    QTimer timer_;
    int interval_ = 0;
    bool enabled_ = false;
    bool inGrace_ = false;
};

}  // namespace

std::unique_ptr<Timer> QtTimerFactory::createTimer(const QString& name) {
    return std::make_unique<QtTimer>(name);
}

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
