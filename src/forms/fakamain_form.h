#pragma once

#include "forms/form.h"
#include "forms/initial_controls.h"

#include <QStringList>

namespace k7 {

// The main window "Fakamain": both tab pages, every control under its own object name.
//
// Names that are not plain controls:
// - `SSTab1`: its items are the two page captions; the view keeps the page shown.
// - `OptionK72_0` and `OptionK72_1`: elements 0 and 1 of the option group `OptionK72`.
// - `LineK71` to `LineK724`: the line segments of the card-path drawing; only their
//   visibility changes.
// - `StatusBarLine`: a line in the window's status bar where port failures that have no
//   message box of their own (permission denied, device gone) leave a plain explanation.
// - `UnansweredLine`: on the right of the status bar, the latest command the dispenser did not
//   answer by the deadline ("DC: no answer within 2 s"), until the next connection.
// - `DiagnosticsLine`: on the right of the status bar, the latest reply that the console
//   accepted although something in it was off (a wrong end byte or block check, a NAK, a late
//   acknowledge), with a count of them since connecting.
// The monitor log `SDTDText` is not a control here: it is the console's MonitorText. The
// check box `Check1` ("Record Data") is, and the console follows its ticked state.
class FakamainForm : public Form {
    Q_OBJECT
public:
    explicit FakamainForm(QObject* parent = nullptr);

    static const InitialControls& initialControls();

    // The ten command buttons that a successful connection enables, in that order.
    static const QStringList& connectionButtons();
    // The buttons that "Comm Close" disables, in that order: the ten plus "Stop".
    static const QStringList& disconnectionButtons();
    // The eight value labels of the dispense and capture statistics.
    static const QStringList& statisticsLabels();

    // "Set q'ty to Zero": every statistics label shows 0.
    void setQuantitiesToZero();
    // "Dispense(DC)" and "Capture(CP)" greyed out, in that order.
    void disableDispenseAndCapture();
};

}  // namespace k7
