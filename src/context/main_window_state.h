#pragma once

#include <QtGlobal>

namespace k7 {

// The main window's own state, one instance for the window's whole life. Flags are plain
// bools here; the dispenser's rules only ever compare them with true and false.
struct MainWindowState {
    // True while no handler is talking to the dispenser: the one guard of the command
    // handlers and the background poll.
    bool CommandIdle = false;
    bool DispensePending = false;
    bool CapturePending = false;
    bool LastOpDispense = false;
    bool LastOpCapture = false;
    // Target of the last dispense: 0 "Stop at Sensor 3" ... 5 "To the Door", 6 "Out".
    qint32 DispenseType = 0;
    bool AutoModeCapture = false;
    bool AutoModeOut = false;
    bool AutoRunning = false;
    qint16 AutoCount = 0;
};

// State shared by every window of the program.
struct ProgramState {
    // Which of "Dispense(DC)" and "Capture(CP)" the background poll should enable.
    bool DispenseAllowed = false;
    bool CaptureAllowed = false;
    // The door mode last read from the dispenser, and the operator's choice; 0 means none.
    quint8 DoorSetting = 0;
    quint8 DoorOptionChoice = 0;
};

}  // namespace k7
