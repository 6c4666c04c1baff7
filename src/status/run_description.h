#pragma once

#include <QDateTime>
#include <QString>

namespace k7 {

// What the reports of one unattended run say about it, whatever their format.
struct RunDescription {
    QString port;         // "COM1"
    QString device;       // "/dev/ttyUSB0", or "simulator"
    QString mode;         // "capture" or "out"
    int quantity = 0;     // N
    int test = 0;         // the test number in the CycleRecords whose records make this run
    QDateTime startedAt;  // wall clock
    // Times the device went away during the run, and the seconds without it.
    qint64 reconnects = 0;
    double secondsWithoutDevice = 0.0;
};

}  // namespace k7
