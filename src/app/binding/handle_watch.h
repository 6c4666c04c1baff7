#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace k7 {

// Watches one system handle for input, or a deadline, from a thread of its own, and tells the
// owner once either comes: so that the UI thread can sleep in its event loop, where the desktop
// can still reach it, and yet wake the moment the dispenser answers.
class HandleWatch {
public:
    // Called from the watch's own thread, once per armed watch that ends by itself.
    explicit HandleWatch(std::function<void()> onReady);
    ~HandleWatch();
    HandleWatch(const HandleWatch&) = delete;
    HandleWatch& operator=(const HandleWatch&) = delete;

    // Watches the handle (or, for -1, only the clock) until it turns readable or the deadline
    // passes. Replaces the watch before, unless that one is still under way for the same handle
    // and deadline: then it goes on as it is.
    void arm(qintptr handle, std::chrono::steady_clock::time_point deadline);
    // Stops watching; a readiness found meanwhile is not told.
    void disarm();

private:
    void run();

    // The platform's part. The wake-up that ends a wait under way early is made and released
    // with the watch, and woken after each change of what is watched; one wait on the handle
    // (or the clock alone) until it is readable or the deadline passes, entered and left with
    // the lock held: true when the watch ended by itself, false when what is watched changed.
    void openWakeUp();
    void closeWakeUp();
    void wakeUp();
    bool waitOnce(std::unique_lock<std::mutex>& lock, quint64 generation, qintptr handle,
                  std::chrono::steady_clock::time_point deadline);

    std::function<void()> onReady_;
    std::mutex mutex_;
    std::condition_variable armed_;
    bool quit_ = false;
    bool active_ = false;
    quint64 generation_ = 0;
    qintptr handle_ = -1;
    std::chrono::steady_clock::time_point deadline_;
    int interruptRead_ = -1;
    int interruptWrite_ = -1;
    std::thread thread_;
};

}  // namespace k7
