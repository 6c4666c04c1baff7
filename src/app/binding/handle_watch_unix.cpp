/*
 * Waits in ppoll on the handle and a pipe together, so that a byte written by another thread ends
 * the sleep early.
 */
#include "app/binding/handle_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <stdexcept>

namespace k7 {

// A pipe wakes a wait under way: ppoll watches it beside the handle.
void HandleWatch::openWakeUp() {
    int ends[2];
    // Non-blocking ends let the drain loop stop at an empty pipe and a write to a full one return.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("the wait's wake-up pipe could not be made");
    }
    interruptRead_ = ends[0];
    interruptWrite_ = ends[1];
}

void HandleWatch::closeWakeUp() {
    ::close(interruptRead_);
    ::close(interruptWrite_);
}

void HandleWatch::wakeUp() {
    const char byte = 0;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(interruptWrite_, &byte, 1);
}

bool HandleWatch::waitOnce(std::unique_lock<std::mutex>& lock, quint64 /*generation*/,
                           qintptr handle, std::chrono::steady_clock::time_point deadline) {
    // Other threads need the mutex to change the watch during the sleep; the wait works on its own
    // copies.
    lock.unlock();
    const int descriptor = static_cast<int>(handle);
    pollfd fds[2] = {{interruptRead_, POLLIN, 0}, {descriptor, POLLIN, 0}};
    // A handle of -1 leaves only the pipe and the timeout.
    const nfds_t count = descriptor >= 0 ? 2 : 1;
    const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero());
    // With 1.25 s left this gives 1 s and 250,000,000 ns; a deadline already past gives zero, and
    // ppoll returns at once.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{
        static_cast<time_t>(seconds.count()),
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    const int ready = ::ppoll(fds, count, &timeout, nullptr);
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        char drain[64];
        // Bytes left behind would end the next wait immediately.
        while (::read(interruptRead_, drain, sizeof drain) > 0) {
        }
    }
    // Errors and hang-ups count as ready too, since ppoll reports them unasked.
    const bool handleReady = count == 2 && fds[1].revents != 0;
    const bool timedOut = std::chrono::steady_clock::now() >= deadline;
    lock.lock();
    // After a mere wake-up or a signal this is false, and run() goes round again.
    return handleReady || timedOut;
}

}  // namespace k7
