#pragma once

#include "console/console.h"

namespace k7 {

// The console's own state and window timers, for tests and tools that set them by hand (a
// pending dispense before a reply is interpreted, a timer's interval or handler). Views and the
// unattended run read the published state, Console::readModel(), instead.
class ConsoleInternals {
public:
    explicit ConsoleInternals(Console& console) : console_(console) {}

    MainWindowState& state() { return console_.state_; }
    ProgramState& programState() { return console_.programState_; }

    // The background poll and the three step timers of the automatic test.
    Timer& TimerK7() { return *console_.pollTimer_; }
    Timer& fakatimeK71() { return *console_.dispenseStepTimer_; }
    Timer& fakatimeK72() { return *console_.outStepTimer_; }
    Timer& shoukatimeK7() { return *console_.captureStepTimer_; }

private:
    Console& console_;
};

}  // namespace k7
