#pragma once

#include <QString>

#include <chrono>
#include <memory>

namespace k7 {

// Writes an unattended run's progress and messages to standard error on a thread of its own,
// so that a standard error that takes nothing for a while (a terminal stopped with Ctrl-S, a
// pipe whose reader does not read) never holds the run up, nor its end after a signal: what
// does not fit in the queue is dropped, and a standard error that cannot be written at all (its
// reader gone, its terminal closed) drops everything from then on.
class StandardErrorWriter {
public:
    StandardErrorWriter();
    // A write still stuck on a stopped terminal is left to the end of the process.
    ~StandardErrorWriter();
    StandardErrorWriter(const StandardErrorWriter&) = delete;
    StandardErrorWriter& operator=(const StandardErrorWriter&) = delete;

    // Never waits for standard error.
    void write(const QString& text);
    // Waits up to `limit` for what is queued to be written; what is left then is dropped.
    void finish(std::chrono::milliseconds limit);

    struct Queue;

private:
    std::shared_ptr<Queue> queue_;
};

}  // namespace k7
