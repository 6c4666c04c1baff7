/*
 * Waits for port input or a point on the monotonic clock, either by blocking directly or, with a
 * host set, in passes through the host. Both ways loop, because a single wait may end early, and
 * measure against the fixed end, so repeated passes do not lengthen the wait.
 */
#include "link/waiter.h"

#include "link/serial_port.h"

namespace k7 {

namespace {

// The wait's time in the host, entered once and left once however the wait ends.
class InHost {
public:
    // The destructor makes leave() run even when a port failure is thrown out of the wait.
    explicit InHost(WaitHost& host) : host_(host) { host_.enter(); }
    ~InHost() { host_.leave(); }
    InHost(const InHost&) = delete;
    InHost& operator=(const InHost&) = delete;

private:
    WaitHost& host_;
};

}  // namespace

bool Waiter::waitForInput(SerialPort& port, Clock::Micros end) {
    if (host_) {
        const InHost inHost(*host_);
        return waitInHost(port, end);
    }
    for (;;) {
        const Clock::Micros now = clock_.monotonic();
        if (now >= end) {
            // One last look, so input that came just as time ran out still counts.
            return port.receivedCount() != 0;
        }
        if (port.waitForInput(end - now)) {
            return true;
        }
    }
}

// The host sleeps in the window's event loop and watches the port's handle meanwhile.
bool Waiter::waitInHost(SerialPort& port, Clock::Micros end) {
    for (;;) {
        if (port.waitForInput(Clock::Micros{0})) {
            return true;
        }
        const Clock::Micros now = clock_.monotonic();
        if (now >= end) {
            return port.receivedCount() != 0;
        }
        const SerialPort::InputWatch watch = port.inputWatch();
        Clock::Micros until = end;
        if (watch.askAgainAt) {
            // Kept between now and the end: with now at 40 ms and the end at 100, a request for 30
            // gives 40, and one for 130 gives 100.
            until = std::min(until, std::max(*watch.askAgainAt, now));
        } else if (watch.handle < 0) {
            until = std::min(until, now + kSlice);
        }
        host_->pass(watch.handle, until);
    }
}

void Waiter::sleepUntil(Clock::Micros end) {
    if (!host_) {
        for (Clock::Micros now = clock_.monotonic(); now < end; now = clock_.monotonic()) {
            clock_.sleepFor(end - now);
        }
        return;
    }
    const InHost inHost(*host_);
    while (clock_.monotonic() < end) {
        host_->pass(-1, end);
    }
}

}  // namespace k7
