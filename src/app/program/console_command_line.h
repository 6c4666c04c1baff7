#pragma once

#include "unattended/endurance_run.h"

#include <QString>
#include <QStringList>

namespace k7 {

// What k7console's command line asks for, read before any window system is touched so that a
// mistake, --help or --version never needs a display.
struct ConsoleRequest {
    enum class Use { Windows, Endurance, ListPorts, Help, Version, Mistake };
    Use use = Use::Windows;
    // --help's text; for a mistake, the one line that tells it.
    QString text;
    bool simulate = false;
    QStringList explicitPorts;  // "COMn=DEVICE", as given
    QString capturePath;        // every byte on the line into this pcapng file; empty for none
    EnduranceRun::Options endurance;
    // --log-times: each line of the --log file begins with its time of day.
    bool logTimes = false;
};

// arguments: as main() has them, the program's own path first.
ConsoleRequest readConsoleCommandLine(const QStringList& arguments);

}  // namespace k7
