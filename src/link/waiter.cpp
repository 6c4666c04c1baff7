#include "link/waiter.h"

#include "link/serial_port.h"

namespace k7 {

namespace {

// Tells the host that the wait is over, however it ends.
class WaitOver {
public:
    explicit WaitOver(WaitHost* host) : host_(host) {}
    ~WaitOver() {
        if (host_) {
            host_->waitOver();
        }
    }
    WaitOver(const WaitOver&) = delete;
    WaitOver& operator=(const WaitOver&) = delete;

private:
    WaitHost* host_;
};

}  // namespace

bool Waiter::waitForInput(SerialPort& port, Clock::Micros end) {
    const WaitOver over(host_);
    if (host_ && clock_.passesByItself()) {
        return waitInHost(port, end);
    }
    // Blocks in the port; on a virtual clock with a host, in slices with a look at the windows
    // between them.
    for (;;) {
        const Clock::Micros now = clock_.monotonic();
        if (now >= end) {
            return port.receivedCount() != 0;
        }
        const Clock::Micros until = host_ ? std::min(end, now + kSlice) : end;
        if (port.waitForInput(until - now)) {
            return true;
        }
        if (host_) {
            host_->idle(-1, Clock::Micros{0});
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
            until = std::min(until, std::max(*watch.askAgainAt, now));
        } else if (watch.handle < 0) {
            until = std::min(until, now + kSlice);
        }
        host_->idle(watch.handle, until - now);
    }
}

void Waiter::sleepUntil(Clock::Micros end) {
    const WaitOver over(host_);
    const bool inHost = host_ && clock_.passesByItself();
    for (;;) {
        const Clock::Micros now = clock_.monotonic();
        if (now >= end) {
            return;
        }
        if (inHost) {
            host_->idle(-1, end - now);
            continue;
        }
        const Clock::Micros until = host_ ? std::min(end, now + kSlice) : end;
        clock_.sleepFor(until - now);
        if (host_) {
            host_->idle(-1, Clock::Micros{0});
        }
    }
}

}  // namespace k7
