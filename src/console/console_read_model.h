#pragma once

#include "status/test_progress.h"

#include <QObject>
#include <QString>

namespace k7 {

class Clock;
class CycleRecords;
class FakamainForm;
class LineDiagnostics;
struct MainWindowState;

// What the views read of the console beyond the forms: whether an automatic test runs, how far
// it has come, and the odd replies of this connection. One signal says that any of it may have
// changed; a view reads again what it shows (at once or once the handler has returned).
class ConsoleReadModel : public QObject {
    Q_OBJECT
public:
    ConsoleReadModel(const MainWindowState& state, const FakamainForm& main,
                     const CycleRecords& records, const LineDiagnostics& diagnostics, Clock& clock,
                     QObject* parent = nullptr);

    // An automatic test is under way: its mode is set, from "Auto Dispense" to "Stop".
    bool testRunning() const;
    // How far the automatic test has come, as of now.
    TestProgress testProgress() const;
    // The replies that were not what the console expected since it connected, and the status
    // bar's line about the latest of them (empty while there is none).
    int oddReplies() const;
    QString oddReplyLine() const;

    // The console tells of a change that nothing here can watch: a test started or ended, or
    // an odd reply was seen.
    void notifyChanged() { emit changed(); }

signals:
    // The test started or ended, a cycle was recorded, the quantity was changed, or an odd
    // reply was seen.
    void changed();

private:
    const MainWindowState& state_;
    const FakamainForm& main_;
    const CycleRecords& records_;
    const LineDiagnostics& diagnostics_;
    Clock& clock_;
};

}  // namespace k7
