#pragma once

#include "link/line_diagnostics.h"
#include "link/port_map.h"
#include "status/cycle_records.h"
#include "status/test_progress.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace k7 {

class Clock;
class ComPortSetK7Form;
class FakamainForm;
class SerialPort;
class Timer;
struct MainWindowState;

// What every client reads of the console beyond the forms' controls: the views, the unattended
// run, the accessibility checks. One signal says that any of it may have changed; a client reads
// again what it shows (at once or once the handler has returned). Where a client needs to know
// what happened rather than what is, a signal of its own says it: a record was added, with the
// record, and the test ended.
class ConsoleReadModel : public QObject {
    Q_OBJECT
public:
    // What the console is doing with the dispenser's card, in the order in which it is told:
    // an operation under way before a step of the automatic test that is due.
    enum class Step {
        // Nothing under way: no command's end awaited and no step of a test due.
        Idle,
        // A dispense was accepted; its end is awaited.
        Dispensing,
        // A capture was accepted; its end is awaited.
        Capturing,
        // The automatic test's capture step is due (RF, then CP for the card at the door).
        CaptureStepDue,
        // The automatic test's next dispense is due.
        DispenseStepDue,
    };

    // What the read model reads; all of it is the console's own.
    struct Sources {
        const MainWindowState& state;
        const FakamainForm& main;
        const ComPortSetK7Form& comPort;
        const CycleRecords& records;
        const LineDiagnostics& diagnostics;
        const SerialPort& port;
        // The background poll and the three step timers of the automatic test.
        const Timer& poll;
        const Timer& dispenseStep;
        const Timer& outStep;
        const Timer& captureStep;
        // The latest failure to open the port.
        const QString& lastPortOpenFailure;
        Clock& clock;
    };

    explicit ConsoleReadModel(Sources sources, QObject* parent = nullptr);

    // An automatic test is under way: its mode is set, from "Auto Dispense" to "Stop".
    bool testRunning() const;
    // "Stop" can be pressed: from "Auto Dispense" until the test ended.
    bool testStoppable() const;
    // The dispenser accepted the test's first dispense, and no error has ended it since.
    bool testAccepted() const;
    // How far the automatic test has come, as of now.
    TestProgress testProgress() const;
    // The cycles the automatic test counted against its quantity.
    int cyclesCounted() const;
    // A dispense, or a capture, was accepted and its end is awaited (both may be).
    bool dispensePending() const;
    bool capturePending() const;
    Step step() const;

    // The port is open, and the background poll reads the dispenser's status.
    bool portOpen() const;
    bool polling() const;
    // The latest failure to open the port, with the device and the system's reason; empty
    // until one failed.
    const QString& lastPortOpenFailure() const { return sources_.lastPortOpenFailure; }
    // The device that stands behind a COM number, when the port map knows it.
    std::optional<PortMap::Device> device(int comNumber) const;

    // The main window's Status list and its status bar line.
    QStringList statusLines() const;
    QString statusBarLine() const;

    // What the line carried since the console connected, and the replies that were not what
    // the console expected, with the status bar's line about the latest of them (empty while
    // there is none).
    const LineDiagnostics::Activity& lineActivity() const;
    int oddReplies() const;
    QString oddReplyLine() const;

    // The time of every dispense and capture.
    const CycleRecords& records() const { return sources_.records; }

    // The console tells of a change that nothing here can watch: a test started or ended, or
    // an odd reply was seen.
    void notifyChanged() { emit changed(); }

signals:
    // The test started or ended, "Stop" was enabled or disabled, a cycle was recorded, the
    // quantity was changed, or an odd reply was seen. The step, the port and the poll are read
    // when needed: they change with every command.
    void changed();
    // A dispense or capture was closed: its record. Told after changed().
    void recordAdded(const k7::CycleRecord& record);
    // The automatic test ended: "Stop" can no longer be pressed. Told once a test, after
    // changed().
    void testEnded();

private:
    Sources sources_;
    // "Stop" could be pressed when its state last changed.
    bool stoppable_ = false;
};

}  // namespace k7
