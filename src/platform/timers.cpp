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

}  // namespace k7
