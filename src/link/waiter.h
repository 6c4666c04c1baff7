#pragma once

#include "platform/clock.h"

#include <functional>

namespace k7 {

class SerialPort;

// The one place where handlers wait on the dispenser: for input on the port, or for a pause
// to pass. Waits block on the port or sleep; they never spin. When a keep-alive hook is set
// (the console repaints its windows there), a wait is cut into short slices and the hook runs
// between them; the hook must let no other handler or timer tick in.
class Waiter {
public:
    static constexpr Clock::Micros kSlice = std::chrono::milliseconds(15);

    explicit Waiter(Clock& clock) : clock_(clock) {}

    Clock& clock() { return clock_; }

    void setKeepAlive(std::function<void()> hook) { keepAlive_ = std::move(hook); }

    // Waits until the port has input or the monotonic clock reaches the end. Tells whether
    // input is waiting. Port failures propagate.
    bool waitForInput(SerialPort& port, Clock::Micros end);
    // Sleeps until the monotonic clock reaches the end.
    void sleepUntil(Clock::Micros end);

private:
    Clock::Micros sliceEnd(Clock::Micros end) const;

    Clock& clock_;
    std::function<void()> keepAlive_;
};

}  // namespace k7
