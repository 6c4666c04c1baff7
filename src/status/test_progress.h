#pragma once

#include "platform/clock.h"

#include <QString>

#include <optional>

namespace k7 {

class CycleRecords;
class FakamainForm;
struct MainWindowState;

// How far an automatic test has come: what the status bar's progress bar and the unattended
// run's progress line show.
struct TestProgress {
    // A test is under way: its mode is set, from "Auto Dispense" to "Stop".
    bool running = false;
    // Cycles counted against the quantity (AutoCount).
    int done = 0;
    // The quantity, while "Q'ty Setting" is ticked and its text is a number of at least 1.
    std::optional<int> quantity;
    // The statistics as the window shows them.
    QString dispenseErrors;
    QString captureErrors;
    QString dispenseRate;
    QString captureRate;
    // The times of the latest dispense and capture that were closed.
    std::optional<Clock::Micros> lastDispense;
    std::optional<Clock::Micros> lastCapture;
    Clock::Micros elapsed{0};
    // From the cycle period as measured, start to start, the pauses between steps included;
    // none before the first cycle is complete or without a quantity.
    std::optional<Clock::Micros> remaining;

    static TestProgress read(const MainWindowState& state, const FakamainForm& form,
                             const CycleRecords& records, Clock::Micros now);

    // "12/35 cycles | errors: dispense 0 (0 %), capture 1 (8.33 %) | last: dispense 1.214 s,
    // capture 1.350 s | elapsed 0:00:42 | left ~0:01:20"
    QString text() const;
    // "0:00:42", "12:03:07".
    static QString durationText(Clock::Micros duration);
};

}  // namespace k7
