#include "app/binding/handle_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <stdexcept>

namespace k7 {

HandleWatch::HandleWatch(std::function<void()> onReady) : onReady_(std::move(onReady)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("the wait's wake-up pipe could not be made");
    }
    interruptRead_ = ends[0];
    interruptWrite_ = ends[1];
    thread_ = std::thread([this] { run(); });
}

HandleWatch::~HandleWatch() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        active_ = false;
    }
    armed_.notify_one();
    interrupt();
    thread_.join();
    ::close(interruptRead_);
    ::close(interruptWrite_);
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
    const char byte = 0;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(interruptWrite_, &byte, 1);
}

void HandleWatch::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        armed_.wait(lock, [this] { return quit_ || active_; });
        if (quit_) {
            return;
        }
        const quint64 generation = generation_;
        const int handle = static_cast<int>(handle_);
        const auto deadline = deadline_;
        lock.unlock();

        pollfd fds[2] = {{interruptRead_, POLLIN, 0}, {handle, POLLIN, 0}};
        const nfds_t count = handle >= 0 ? 2 : 1;
        const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                                   std::chrono::steady_clock::duration::zero());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec timeout{
            static_cast<time_t>(seconds.count()),
            static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
        const int ready = ::ppoll(fds, count, &timeout, nullptr);
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            char drain[64];
            while (::read(interruptRead_, drain, sizeof drain) > 0) {
            }
        }
        const bool handleReady = count == 2 && fds[1].revents != 0;
        const bool timedOut = std::chrono::steady_clock::now() >= deadline;

        lock.lock();
        if (active_ && generation_ == generation && (handleReady || timedOut)) {
            active_ = false;
            lock.unlock();
            onReady_();
            lock.lock();
        }
    }
}

}  // namespace k7
