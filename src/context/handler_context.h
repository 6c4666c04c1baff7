#pragma once

#include "context/card_operation.h"

#include <QString>

namespace k7 {

class ComPortSetK7Form;
class DeviceLink;
class FakamainForm;
class MonitorText;
class Prompts;
class SerialPort;
class Timer;
struct MainWindowState;
struct ProgramState;

// The four timers of the main window.
struct WindowTimers {
    Timer& TimerK7;       // the background poll
    Timer& fakatimeK71;   // dispense step of the "Door & Capture" automatic test
    Timer& fakatimeK72;   // dispense step of the "OUT of Door" automatic test
    Timer& shoukatimeK7;  // capture step of the automatic test
};

// The few places where one handler group calls another, each the Click handler of a control
// run as a plain call. The console implements them; tests may stand in for it.
class HandlerEntries {
public:
    virtual ~HandlerEntries() = default;

    // "Stop" of the automatic test.
    virtual void AutostopK7_Click() = 0;
    // "Dispense(DC)" and the hidden "Dispense Card to door", which start an automatic test.
    virtual void FakaK7_Click() = 0;
    virtual void OutAutoK7_Click() = 0;
    // "Set q'ty to Zero".
    virtual void CLEARDATAK7_Click() = 0;
    // "Comm Close".
    virtual void CloseComK7_Click() = 0;
};

// Where the handlers leave what they learn of the dispenser: the status replies, for the status
// interpreters, and the course of each dispense, capture and automatic test, for the records of
// their timing and the views. The console implements it; tests may stand in for it.
class StatusEvents {
public:
    virtual ~StatusEvents() = default;

    // The status characters of a reply, for the status interpreters.
    virtual void AP_Status_ProcessK7(const QString& alarmCode, const QString& operationCode,
                                     const QString& stackerCode, const QString& positionCode) = 0;
    virtual void RF_Status_ProcessK7(const QString& operationCode, const QString& stackerCode,
                                     const QString& positionCode) = 0;

    // Told when the dispenser accepted a dispense or capture command (the command counter was
    // counted), and when the outcome tracking counted its success or error. For the timing of
    // each operation; nothing that the window shows depends on them.
    virtual void cardCommandAccepted(CardOperation /*operation*/, const QString& /*command*/) {}
    virtual void cardOperationClosed(CardOperation /*operation*/, bool /*success*/) {}
    // "Auto Dispense" was clicked with no test under way: a test may be about to start.
    virtual void testStarting() {}
    // An automatic test started or ended (its mode was set or cleared).
    virtual void testRunningChanged() {}
};

// What the console does for any handler that asks. The console implements it; tests may stand
// in for it.
class ConsoleServices {
public:
    virtual ~ConsoleServices() = default;

    // Reads an environment variable ("winDir").
    virtual QString environmentVariable(const QString& name) const = 0;
};

// What a handler group works on: the main window's state, the forms, the monitor log, the
// device link, the timers and the prompts, all owned by the console. No handler group sees
// another's insides; besides this, each takes only the roles above that it uses.
struct HandlerContext {
    MainWindowState& state;
    ProgramState& program;
    FakamainForm& main;
    ComPortSetK7Form& comPort;
    MonitorText& monitor;
    DeviceLink& link;
    SerialPort& port;
    Prompts& prompts;
    WindowTimers timers;
};

}  // namespace k7
