#pragma once

// The console: the one object the program (and every test) builds. It owns the windows'
// forms, the monitor log, the device link, the four window timers and the main window's state,
// and wires every click handler to its form.
//
// How a view uses it:
// - Build a Console from ConsoleSeams (the real port, clock, QtTimerFactory, the Qt prompts),
//   connect quitRequested to ending the program, then call start().
// - Bind one window to each form by control object name: aboutForm() "AboutDialog",
//   mainForm() "Fakamain", comPortForm() "ComPortSetK7". Show or close a window when its form's
//   openChanged says so; mirror controlChanged into the widgets; forward clicks with
//   Form::click(name), typed or picked combo and text box text with Form::setText(name, ...),
//   ticks of check and option boxes with Form::setChecked(name, ...).
// - The monitor page's text box shows monitor() (appended / cleared / replaced signals); text
//   the operator types goes back with MonitorText::setText, with CR LF line ends.
// - The main window's status bar shows the text of the main form's control
//   FakamainControls::StatusBarLine, and on its right, FakamainControls::DiagnosticsLine: the
//   latest odd reply and a count since connecting.
// - What else a view shows of the console (whether an automatic test runs, how far it has
//   come, the step under way, the port) it reads from readModel(), again whenever that says
//   it changed.
// - The "Cycles" page forwards its "Export CSV" button to cyclesPageForm(), control
//   CyclesPageControls::ExportCsv.
// - ComPortSetK7 is opened modally through Prompts::showModal by the "Comm Setup" handler;
//   the view's showModal returns when the form is closed (setOpen(false)).
// - Close box of AboutDialog: aboutDialogClosedByOperator(). Close box of the main window:
//   mainWindowClosedByOperator(). Both end in quitRequested.
// - To keep painting while a handler waits on the dispenser, set waiter().setHost().

#include "console/console_read_model.h"
#include "context/handler_context.h"
#include "context/main_window_state.h"
#include "forms/about_dialog_form.h"
#include "forms/com_port_set_form.h"
#include "forms/door_dialog_forms.h"
#include "forms/fakamain_form.h"
#include "link/device_link.h"
#include "link/device_presence.h"
#include "link/line_diagnostics.h"
#include "link/monitor_text.h"
#include "link/waiter.h"
#include "status/cycle_export.h"
#include "status/cycle_records.h"
#include "status/test_progress.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace k7 {

class AutomaticTest;
class BackgroundPoll;
class BaudRateChange;
class CardCommands;
class Clock;
class CommSettingsDialog;
class DoorMode;
class MonitorLog;
class PortClose;
class Prompts;
class SerialPort;
class StatusCodes;
class StatusInterpreter;
class StatusRequests;
class Timer;
class TimerFactory;

// Everything from outside that the console works with.
struct ConsoleSeams {
    SerialPort& port;
    Clock& clock;
    TimerFactory& timers;
    Prompts& prompts;
    // Which device stands behind each COM number, for the settings dialog; may be empty.
    PortLookup portLookup = {};
    // Reads an environment variable ("winDir"); empty: the process environment.
    std::function<QString(const QString& name)> environment = {};
    // Whether a device is there now; empty: the system is asked (devicePresent).
    DevicePresence devicePresent = {};
};

class Console : public QObject,
                private HandlerEntries,
                private StatusEvents,
                private ConsoleServices {
    Q_OBJECT
public:
    explicit Console(ConsoleSeams seams, QObject* parent = nullptr);
    ~Console() override;

    // Shows the start-up window; nothing else runs until the operator answers it.
    void start();
    // The operator closed the start-up window with its close box: the program ends.
    void aboutDialogClosedByOperator();
    // The operator closed the main window with its close box: the timers stop, the port
    // closes, and the program ends.
    void mainWindowClosedByOperator();

    AboutDialogForm& aboutForm() { return aboutForm_; }
    FakamainForm& mainForm() { return mainForm_; }
    ComPortSetK7Form& comPortForm() { return comPortForm_; }
    // The "Cycles" page's one button, CyclesPageControls::ExportCsv.
    Form& cyclesPageForm() { return cyclesPageForm_; }
    // What every client reads beyond the forms (how far a test has come, the step under way,
    // the port, the last open failure), with its change signal.
    const ConsoleReadModel& readModel() const { return readModel_; }

    MonitorText& monitor() { return monitor_; }
    Waiter& waiter() { return waiter_; }
    DeviceLink& link() { return link_; }
    LineDiagnostics& diagnostics() { return diagnostics_; }
    SerialPort& port() { return port_; }
    Clock& clock() { return clock_; }
    // Whether a device is there now: what the console and every client watching for a device
    // that went away ask.
    const DevicePresence& devicePresence() const { return devicePresent_; }

    // The status interpreters. A test may put its own in their place; null puts the console's
    // own back.
    void setStatusInterpreter(std::unique_ptr<StatusInterpreter> interpreter);
    StatusCodes& statusCodes() { return *statusCodes_; }

    // The handler groups that a benchmark or test drives directly.
    MonitorLog& monitorLog() { return *monitorLog_; }
    BackgroundPoll& poll() { return *poll_; }

    // The time of every dispense and capture.
    CycleRecords& cycleRecords() { return cycleRecords_; }
    // The "Export CSV" button of the main window's "Cycles" page.
    CycleExport& cycleExport() { return cycleExport_; }

    // "Exit" of the main window.
    void Endprg_Click();

signals:
    // The program ends: "Exit", or a close box.
    void quitRequested();

private:
    // The state and the window timers, for tests and tools that set them by hand.
    friend class ConsoleInternals;

    // Handlers of the start-up and main windows.
    void AboutDialog_Command2_Click();
    void Fakamain_Load();
    void ComSetK7_Click();

    // The entries through which one handler group calls another.
    void AutostopK7_Click() override;
    void FakaK7_Click() override;
    void OutAutoK7_Click() override;
    void CLEARDATAK7_Click() override;
    void CloseComK7_Click() override;

    // Where the handlers leave status replies and the course of each operation and test.
    void AP_Status_ProcessK7(const QString& alarmCode, const QString& operationCode,
                             const QString& stackerCode, const QString& positionCode) override;
    void RF_Status_ProcessK7(const QString& operationCode, const QString& stackerCode,
                             const QString& positionCode) override;
    void cardCommandAccepted(CardOperation operation, const QString& command) override;
    void cardOperationClosed(CardOperation operation, bool success) override;
    void testStarting() override;
    void testRunningChanged() override;

    // The console's services to the handlers.
    QString environmentVariable(const QString& name) const override;

    // Told of every port failure after the poll and the automatic test: notes a failure to
    // open the port, and watches for a lost device to come back.
    void portFailed(const PortFault& fault);

    HandlerContext handlerContext();
    // The roles the console plays for its handler groups.
    HandlerEntries& entries() { return *this; }
    StatusEvents& events() { return *this; }
    ConsoleServices& services() { return *this; }
    void wireHandlers();
    void stopAllTimers();
    // After a device went away, looks twice a second whether it is back, and says so.
    void watchForTheLostDevice();

    SerialPort& port_;
    Clock& clock_;
    Prompts& prompts_;
    std::function<QString(const QString&)> environment_;
    DevicePresence devicePresent_;
    QString lastPortOpenFailure_;

    AboutDialogForm aboutForm_;
    FakamainForm mainForm_;
    ComPortSetK7Form comPortForm_;
    MonitorText monitor_;
    Waiter waiter_;
    LineDiagnostics diagnostics_;
    DeviceLink link_;
    MainWindowState state_;
    ProgramState programState_;
    CycleRecords cycleRecords_;
    CycleExport cycleExport_;
    Form cyclesPageForm_;
    DoorDialogClicks doorDialogClicks_;

    std::unique_ptr<Timer> pollTimer_;
    std::unique_ptr<Timer> dispenseStepTimer_;
    std::unique_ptr<Timer> outStepTimer_;
    std::unique_ptr<Timer> captureStepTimer_;
    std::unique_ptr<Timer> lostDeviceWatch_;
    // After the timers it reads.
    ConsoleReadModel readModel_;
    int lostPort_ = 0;
    QString lostDevicePath_;

    std::unique_ptr<StatusCodes> statusCodes_;
    std::unique_ptr<StatusInterpreter> replacedInterpreter_;
    StatusInterpreter* interpreter_ = nullptr;
    std::unique_ptr<CommSettingsDialog> commSettings_;
    std::unique_ptr<PortClose> portClose_;
    std::unique_ptr<StatusRequests> statusRequests_;
    std::unique_ptr<MonitorLog> monitorLog_;
    std::unique_ptr<BackgroundPoll> poll_;
    std::unique_ptr<CardCommands> cardCommands_;
    std::unique_ptr<DoorMode> doorMode_;
    std::unique_ptr<AutomaticTest> automaticTest_;
    std::unique_ptr<BaudRateChange> baudRateChange_;
};

}  // namespace k7
