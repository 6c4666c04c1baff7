#pragma once

#include "link/waiter.h"

#include <functional>

// A wait host on virtual time, as the console's views are one on real time: the wait moves the
// clock on in slices and calls it between them; it counts, and tells the test.
class VirtualWaitHost final : public k7::WaitHost {
public:
    explicit VirtualWaitHost(std::function<void()> afterIdle = {})
        : afterIdle_(std::move(afterIdle)) {}

    void idle(qintptr /*handle*/, k7::Clock::Micros timeout) override {
        ++idles;
        lastTimeout = timeout;
        if (afterIdle_) {
            afterIdle_();
        }
    }
    void waitOver() override { ++waitsOver; }

    int idles = 0;
    int waitsOver = 0;
    k7::Clock::Micros lastTimeout{-1};

private:
    std::function<void()> afterIdle_;
};
