#pragma once

#include <QObject>

namespace k7 {

// Turns Ctrl-C (SIGINT) and a request to terminate (SIGTERM) into a signal on the event loop,
// so that a run without windows can stop the dispenser cleanly before it ends.
class TerminationRequests : public QObject {
    Q_OBJECT
public:
    explicit TerminationRequests(QObject* parent = nullptr);
    ~TerminationRequests() override;

signals:
    // exitStatus: 130 for Ctrl-C, 143 for a request to terminate.
    void requested(int exitStatus);
};

// Whether standard error is a terminal, where a progress line can be redrawn in place.
bool standardErrorIsTerminal();

}  // namespace k7
