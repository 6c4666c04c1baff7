#pragma once

#include <QString>

#include <functional>
#include <memory>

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

}  // namespace k7
