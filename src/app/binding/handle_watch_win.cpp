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

// The wait is on the watch's own condition, which each change already notifies.
void HandleWatch::openWakeUp() {}

void HandleWatch::closeWakeUp() {}

void HandleWatch::wakeUp() {}

bool HandleWatch::waitOnce(std::unique_lock<std::mutex>& lock, quint64 generation, qintptr handle,
                           std::chrono::steady_clock::time_point deadline) {
    // Only the clock is watched for a wait without a handle; a handle is looked at again after
    // each slice.
    const auto wakeAt =
        handle >= 0 ? std::min(deadline, std::chrono::steady_clock::now() + kSlice) : deadline;
    const bool changed = armed_.wait_until(
        lock, wakeAt, [this, generation] { return quit_ || generation_ != generation; });
    return !changed;
}

}  // namespace k7
