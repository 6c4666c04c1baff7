#pragma once

#include <QObject>

#include <optional>

namespace k7 {

// Turns Ctrl-C (SIGINT), a request to terminate (SIGTERM) and a closed terminal or session
// (SIGHUP) into a signal on the event loop, so that a run without windows can stop the
// dispenser cleanly before it ends. A hang-up the program was started to ignore (nohup) stays
// ignored. A closed pipe (SIGPIPE) ends nothing: the write that met it fails instead. A
// process stopped and continued (SIGSTOP or Ctrl-Z, then SIGCONT) is noted.
class TerminationRequests : public QObject {
    Q_OBJECT
public:
    explicit TerminationRequests(QObject* parent = nullptr);
    ~TerminationRequests() override;

    // A request that came in and was not delivered yet, taken now instead of through the
    // event loop: its exit status. For the moments before the program sends a command.
    std::optional<int> takePending();
    // Whether the process was continued after a stop since the last time this was asked.
    static bool takeContinued();

signals:
    // exitStatus: 130 for Ctrl-C, 143 for a request to terminate, 129 for a hang-up.
    void requested(int exitStatus);
};

// Standard input, output and error that were closed when the program started are opened on
// the null device, so that no file the program opens takes their place and receives its
// messages.
void keepStandardStreamsOpen();

// Whether standard error is a terminal, where a progress line can be redrawn in place.
bool standardErrorIsTerminal();

}  // namespace k7
