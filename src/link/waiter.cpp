#include "link/waiter.h"

#include "link/serial_port.h"

namespace k7 {

Clock::Micros Waiter::sliceEnd(Clock::Micros end) const {
    if (!keepAlive_) {
        return end;
    }
    return std::min(end, clock_.monotonic() + kSlice);
}

bool Waiter::waitForInput(SerialPort& port, Clock::Micros end) {
    for (;;) {
        const Clock::Micros now = clock_.monotonic();
        if (now >= end) {
            return port.receivedCount() != 0;
        }
        if (port.waitForInput(sliceEnd(end) - now)) {
            return true;
        }
        if (keepAlive_) {
            keepAlive_();
        }
    }
}

void Waiter::sleepUntil(Clock::Micros end) {
    for (;;) {
        const Clock::Micros now = clock_.monotonic();
        if (now >= end) {
            return;
        }
        clock_.sleepFor(sliceEnd(end) - now);
        if (keepAlive_) {
            keepAlive_();
        }
    }
}

}  // namespace k7
