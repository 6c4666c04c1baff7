#pragma once

#include <QObject>

#include <optional>

namespace k7 {

// Turns Ctrl-C (SIGINT) and a request to terminate (SIGTERM) into a signal on the event loop,
// so that a run without windows can stop the dispenser cleanly before it ends.
class TerminationRequests : public QObject {
    Q_OBJECT
public:
    explicit TerminationRequests(QObject* parent = nullptr);
    ~TerminationRequests() override;

    // A request that came in and was not delivered yet, taken now instead of through the
    // event loop: its exit status. For the moments before the program sends a command.
    std::optional<int> takePending();

signals:
    // exitStatus: 130 for Ctrl-C, 143 for a request to terminate.
    void requested(int exitStatus);
};

// Whether standard error is a terminal, where a progress line can be redrawn in place.
bool standardErrorIsTerminal();

}  // namespace k7
