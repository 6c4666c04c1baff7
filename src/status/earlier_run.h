#pragma once

#include "status/cycle_records.h"

#include <QString>

#include <vector>

namespace k7 {

// What the cycle table of an earlier run says about it, for a run that goes on with it.
struct EarlierRun {
    int test = 0;           // the automatic test the table records; 0 when it holds none
    int cyclesDone = 0;     // cycles whose last step succeeded
    int nextCycle = 1;      // the cycle a run that goes on starts with
    bool cutShort = false;  // nextCycle was begun and not completed: it runs again
    qint64 dispenses = 0;   // dispense rows of the test (unknown ones included)
    qint64 dispenseErrors = 0;
    qint64 captures = 0;
    qint64 captureErrors = 0;
    // The number of the latest record that ended in an error, 0 when none.
    qint64 lastErrorRecord = 0;
    QString problem;  // not empty: why the table cannot be gone on with
};

// captureMode: the run going on dispenses to the door and captures (true) or dispenses out.
EarlierRun summariseEarlierRun(const std::vector<CycleRecord>& records, bool captureMode);

}  // namespace k7
