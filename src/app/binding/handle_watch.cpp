/*
 * Runs the watch as a loop on its own thread, fed through fields that the mutex guards. Arming and
 * disarming raise the generation, which lets the loop tell whether a finished wait still belongs
 * to the current request.
 */
#include "app/binding/handle_watch.h"

namespace k7 {

HandleWatch::HandleWatch(std::function<void()> onReady) : onReady_(std::move(onReady)) {
    // The thread may wait at once, so the wake-up has to exist first.
    openWakeUp();
    thread_ = std::thread([this] { run(); });
}

HandleWatch::~HandleWatch() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        active_ = false;
    }
    // The notification reaches a thread idling in run(), the wake-up one inside waitOnce.
    armed_.notify_one();
    wakeUp();
    thread_.join();
    closeWakeUp();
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
    armed_.notify_one();
    // A watch already under way goes round again with the new handle and deadline.
    wakeUp();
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
    armed_.notify_one();
    wakeUp();
}

void HandleWatch::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        armed_.wait(lock, [this] { return quit_ || active_; });
        if (quit_) {
            return;
        }
        const quint64 generation = generation_;
        const bool ended = waitOnce(lock, generation, handle_, deadline_);
        // If a watch of generation 4 ends just as arm() makes it 5, nothing is told and the loop
        // waits again for 5.
        if (ended && active_ && generation_ == generation) {
            active_ = false;
            // Unlocked, the callback can call arm() or disarm() without deadlock.
            lock.unlock();
            onReady_();
            lock.lock();
        }
    }
}

}  // namespace k7
