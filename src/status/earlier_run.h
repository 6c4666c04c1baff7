#pragma once

#include "status/cycle_records.h"

#include <QString>

#include <vector>

namespace k7 {

// What the cycle table of an earlier run says about it, for a run that goes on with it.
struct EarlierRun {
    // The automatic test the table records; 0 when it holds none.
    int test = 0;
    // Cycles whose last step succeeded (capture mode: the capture; out mode: the dispense).
    int cyclesDone = 0;
    // The cycle a run that goes on starts with.
    int nextCycle = 1;
    // nextCycle was begun (a dispense of it is in the table) and not completed: it runs again.
    bool cutShort = false;
    qint64 dispenses = 0;       // dispense rows of the test (unknown ones included)
    qint64 dispenseErrors = 0;  // of them, those that ended in an error (not the unknown ones)
    qint64 captures = 0;
    qint64 captureErrors = 0;
    // The number of the latest record that ended in an error, 0 when none: the run it records
    // stopped there. Any dispense or capture counts, a manual one too (a capture that cleared
    // the path before a cycle).
    qint64 lastErrorRecord = 0;
    // Not empty: why the table cannot be gone on with, naming the first row that does not fit.
    QString problem;
};

// Reads the records of a cycle table (CycleRecords::fromCsv, in table order) as one endurance
// run of this console, gone on with any number of times, would have left them; a table that
// could not have come about so is refused, and then only `problem` is set. Manual commands
// (test 0) and marker rows count toward no cycle. captureMode: the run going on dispenses to
// the door and captures (true) or dispenses out (false).
EarlierRun summariseEarlierRun(const std::vector<CycleRecord>& records, bool captureMode);

}  // namespace k7
