#pragma once

#include "platform/clock.h"

#include <QtGlobal>

namespace k7 {

class SerialPort;

// What a wait does with its time when the console keeps its windows alive behind it.
class WaitHost {
public:
    virtual ~WaitHost() = default;

    // Keeps the windows alive for at most the timeout, and comes back as soon as the handle (a
    // port's system handle, or -1 for none) turns readable. It may come back earlier, for
    // anything the windows had to do: the wait looks at the port again and calls it again. It
    // must let no handler and no timer tick run.
    virtual void idle(qintptr handle, Clock::Micros timeout) = 0;
    // The wait is over: what was held back for it may go on once the handler is done.
    virtual void waitOver() {}
};

// The one place where handlers wait on the dispenser: for input on the port, or for a pause
// to pass. Waits block on the port or sleep; they never spin. When a host is set (the console
// keeps its windows painted and its accessibility answered there), a wait on a clock whose time
// passes by itself is spent in the host, which watches the port's handle; a port without one is
// asked again every slice. On a virtual clock the wait moves the clock on in slices and lets the
// host look at the windows between them.
class Waiter {
public:
    static constexpr Clock::Micros kSlice = std::chrono::milliseconds(15);

    explicit Waiter(Clock& clock) : clock_(clock) {}

    Clock& clock() { return clock_; }

    void setHost(WaitHost* host) { host_ = host; }

    // Waits until the port has input or the monotonic clock reaches the end. Tells whether
    // input is waiting. Port failures propagate.
    bool waitForInput(SerialPort& port, Clock::Micros end);
    // Sleeps until the monotonic clock reaches the end.
    void sleepUntil(Clock::Micros end);

private:
    bool waitInHost(SerialPort& port, Clock::Micros end);

    Clock& clock_;
    WaitHost* host_ = nullptr;
};

}  // namespace k7
