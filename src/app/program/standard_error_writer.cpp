/*
 * Decouples callers from a slow standard error by handing text to a worker thread through a
 * mutex-guarded queue. write() appends, the worker takes the whole text as one batch and writes it
 * unlocked, and finish() waits for both queue and batch to drain. Once lost or ending is set,
 * neither is cleared again and new text is dropped.
 */
#include "app/program/standard_error_writer.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace k7 {

// Shared by the run and the writing thread, which may outlive the writer while it is stuck.
struct StandardErrorWriter::Queue {
    // More than this waiting to be written, and the newest text is dropped.
    static constexpr std::size_t kLimit = 64 * 1024;

    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    bool writing = false;
    bool lost = false;
    bool ending = false;
    std::thread thread;

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return ending || !text.empty(); });
            if (ending) {
                return;
            }
            std::string batch;
            // The swap empties the queue under the lock, so that the blocking fwrite can run
            // without it and write() is not held up.
            batch.swap(text);
            writing = true;
            lock.unlock();
            const bool written =
                std::fwrite(batch.data(), 1, batch.size(), stderr) == batch.size() &&
                std::fflush(stderr) == 0;
            lock.lock();
            writing = false;
            lost = lost || !written;
            if (lost) {
                text.clear();
            }
            changed.notify_all();
        }
    }
};

StandardErrorWriter::StandardErrorWriter() : queue_(std::make_shared<Queue>()) {
    // The lambda's own shared_ptr keeps the Queue alive for a thread that is detached later.
    queue_->thread = std::thread([queue = queue_] { queue->run(); });
}

StandardErrorWriter::~StandardErrorWriter() {
    bool stuck = false;
    {
        const std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->ending = true;
        // Read under the same lock that sets ending: if no batch is being written now, the worker
        // cannot start one, so join() returns promptly.
        stuck = queue_->writing;
    }
    queue_->changed.notify_all();
    if (stuck) {
        queue_->thread.detach();
    } else {
        queue_->thread.join();
    }
}

void StandardErrorWriter::write(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    {
        const std::lock_guard<std::mutex> lock(queue_->mutex);
        // A text is dropped whole, not cut: with 65,000 bytes queued, 536 more still fit the
        // 65,536, but 537 do not.
        if (queue_->lost || queue_->ending ||
            queue_->text.size() + static_cast<std::size_t>(bytes.size()) > Queue::kLimit) {
            return;
        }
        queue_->text.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    queue_->changed.notify_all();
}

void StandardErrorWriter::finish(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    // An empty queue is not enough, as the last batch may still be on its way out.
    queue_->changed.wait_for(
        lock, limit, [this] { return queue_->lost || (queue_->text.empty() && !queue_->writing); });
    queue_->ending = true;
    queue_->changed.notify_all();
}

}  // namespace k7
