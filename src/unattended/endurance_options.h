#pragma once

#include "context/card_operation.h"

#include <QString>

#include <optional>

namespace k7 {

// The exit statuses of an unattended run.
struct EnduranceExitStatus {
    static constexpr int kPassed = 0;
    static constexpr int kStoppedOnError = 1;
    static constexpr int kSetupFailed = 2;
    static constexpr int kHungUp = 129;
    static constexpr int kInterrupted = 130;
    static constexpr int kTerminated = 143;
    // A command line that cannot be run as written (sysexits.h's EX_USAGE).
    static constexpr int kUsage = 64;
};

// What the command line asks of an unattended run.
struct EnduranceOptions {
    enum class Mode { Capture, Out };

    // The automatic test pauses three seconds between its steps, and a step's command may take
    // up to two and a half more to be acknowledged: a stall limit below that would end a
    // healthy run.
    static constexpr int kLowestStallLimitSeconds = 6;

    int quantity = 0;
    Mode mode = Mode::Capture;
    int comNumber = 1;
    QString settings = QStringLiteral("9600n81");
    QString logPath;  // empty: no log saved
    QString csvPath;  // empty: no cycle table saved
    // Continue the run recorded in csvPath: its cycles count, and only the rest are run.
    bool resume = false;
    // Start over in a table and log that hold records already; without it (or resume) they
    // are refused, so that no night's records are wiped by mistake.
    bool overwrite = false;
    // A run in which nothing is counted for this long ends.
    int stallTimeoutSeconds = 60;
    QString junitPath;    // empty: no JUnit XML report
    QString metricsPath;  // empty: no Prometheus text file
    QString chartPath;    // empty: no chart; .svg or .png
    // How long a device that went away may take to come back before the run ends; 0: the
    // run ends at once, as a lost connection.
    int reconnectSeconds = 0;

    // Why the options cannot be run as they stand, and the exit status for it.
    struct Problem {
        int exitStatus = EnduranceExitStatus::kSetupFailed;
        QString message;
    };
    // The options checked one against the other, before any file is looked at.
    std::optional<Problem> problem() const;

    // "capture" or "out".
    QString modeName() const;
    // "COM1".
    QString portName() const;
    // The operation whose success completes a cycle: the capture, or in out mode the dispense.
    CardOperation closesCycle() const;
};

}  // namespace k7
