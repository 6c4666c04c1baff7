#include "app/binding/handle_watch.h"

#include <algorithm>

namespace k7 {

namespace {

// Windows cannot tell from another thread when a serial port's handle has input without
// taking the port's own wait from it. The watch wakes the window's wait in short slices
// instead, and the wait then asks the port (a wait of no time on its receive queue): the
// window keeps painting and holding input, and an answer is seen within a slice.
constexpr std::chrono::milliseconds kSlice{5};

}  // namespace

HandleWatch::HandleWatch(std::function<void()> onReady) : onReady_(std::move(onReady)) {
    thread_ = std::thread([this] { run(); });
}

HandleWatch::~HandleWatch() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        active_ = false;
    }
    interrupt();
    thread_.join();
}

void HandleWatch::arm(qintptr handle, std::chrono::steady_clock::time_point deadline) {
    {
        const std::lock_guard lock(mutex_);
        if (active_ && handle_ == handle && deadline_ == deadline) {
            return;
        }
        ++generation_;
        active_ = true;
        handle_ = handle;
        deadline_ = deadline;
    }
    // A watch already under way goes round again with the new handle and deadline.
    interrupt();
}

void HandleWatch::disarm() {
    {
        const std::lock_guard lock(mutex_);
        if (!active_) {
            return;
        }
        ++generation_;
        active_ = false;
    }
    interrupt();
}

void HandleWatch::interrupt() {
    armed_.notify_one();
}

void HandleWatch::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        armed_.wait(lock, [this] { return quit_ || active_; });
        if (quit_) {
            return;
        }
        const quint64 generation = generation_;
        const auto deadline = deadline_;
        // Only the clock is watched for a wait without a handle; a handle is looked at again
        // after each slice.
        const auto wakeAt =
            handle_ >= 0 ? std::min(deadline, std::chrono::steady_clock::now() + kSlice) : deadline;
        const bool changed = armed_.wait_until(
            lock, wakeAt, [this, generation] { return quit_ || generation_ != generation; });
        if (changed) {
            continue;
        }
        if (active_ && generation_ == generation) {
            active_ = false;
            lock.unlock();
            onReady_();
            lock.lock();
        }
    }
}

}  // namespace k7
