#pragma once

#include "platform/clock.h"

#include <QtGlobal>

namespace k7 {

class SerialPort;

// Where a wait spends its time when the console keeps its windows alive behind it.
//
// A wait enters the host once, makes as many passes as it needs, and leaves it once, however
// it ends (an answer, its time up, a port failure).
class WaitHost {
public:
    virtual ~WaitHost() = default;

    // A handler begins to wait: from here until leave() no other handler and no timer tick
    // may run.
    virtual void enter() = 0;
    // One pass: keeps the windows alive until the handle (a port's system handle, or -1 for
    // none) turns readable or the system's monotonic clock reaches `until`, and may come back
    // earlier, for anything the windows had to do; the wait then looks at the port again.
    virtual void pass(qintptr handle, Clock::Micros until) = 0;
    // The wait is over: what was held back for it may go on once the handler is done.
    virtual void leave() = 0;
};

// The one place where handlers wait on the dispenser: for input on the port, or for a pause
// to pass. Waits block on the port or sleep; they never spin. With a host (the console's
// windows set one, to stay painted and answer the desktop's accessibility bridge), a wait is
// spent in it, watching the port's handle; a port that has no handle and names no time to be
// asked again is asked again every slice. A host passes time on the system's
// monotonic clock only, so it is set only for a waiter on the system's clock: on a virtual clock,
// which moves only when a wait sleeps on it, a wait in a host would never end.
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
