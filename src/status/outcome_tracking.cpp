#include "status/outcome_tracking.h"

#include "context/main_window_state.h"
#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "platform/timers.h"
#include "status/statistics.h"

#include <limits>

namespace k7 {

namespace {

const QString kDispenseSuccess = QStringLiteral("Card Dispense Success");
const QString kCaptureSuccess = QStringLiteral("Card Capture Success");
const QString kDispenseError = QStringLiteral("Card Dispense Error");
const QString kCaptureError = QStringLiteral("Card Capture Error");
const QString kCapturing = QStringLiteral("Card Is Capturing");
const QString kDispensing = QStringLiteral("Card Is Dispensing");

void recomputeDispenseRate(Form& form) {
    statistics::recomputeRate(form, FakamainControls::LabelK77, FakamainControls::LabelK75,
                              FakamainControls::LabelK78);
}

void recomputeCaptureRate(Form& form) {
    statistics::recomputeRate(form, FakamainControls::LabelK710, FakamainControls::LabelK712,
                              FakamainControls::LabelK79);
}

}  // namespace

void OutcomeTracking::addLine(const QString& line) {
    context_.main.addItem(FakamainControls::ListK71, line);
}

void OutcomeTracking::arm(Timer& stepTimer) {
    stepTimer.setInterval(kStepInterval);
    stepTimer.setEnabled(true);
}

bool OutcomeTracking::quantityReached() const {
    if (!context_.main.isChecked(FakamainControls::CheckK71)) {
        return false;
    }
    const double quantity =
        statistics::leadingNumber(context_.main.text(FakamainControls::TextK71));
    return quantity < static_cast<double>(context_.state.AutoCount) + 1.0;
}

void OutcomeTracking::countSuccessfulAutomaticDispense() {
    // A test left running without a quantity stops counting at the largest value rather than
    // wrapping round to a negative count.
    qint16& count = context_.state.AutoCount;
    if (count < std::numeric_limits<qint16>::max()) {
        ++count;
    }
}

bool OutcomeTracking::handleAdvancedOperationCode(const QString& code) {
    MainWindowState& state = context_.state;
    ProgramState& program = context_.program;
    FakamainForm& form = context_.main;

    if (code == QLatin1String("0")) {
        if (state.LastOpDispense) {
            addLine(kDispenseSuccess);
            program.DispenseAllowed = false;
            program.CaptureAllowed = true;
        } else if (state.LastOpCapture) {
            addLine(kCaptureSuccess);
            program.DispenseAllowed = true;
            program.CaptureAllowed = false;
        }
        if (state.DispensePending) {
            statistics::countOne(form, FakamainControls::LabelK76);
            state.DispensePending = false;
            recomputeDispenseRate(form);
            addLine(kDispenseSuccess);
            state.LastOpDispense = true;
            state.LastOpCapture = false;
            if (state.AutoRunning) {
                countSuccessfulAutomaticDispense();
                if (state.AutoModeCapture) {
                    arm(context_.timers.shoukatimeK7);
                } else if (state.AutoModeOut) {
                    arm(context_.timers.fakatimeK72);
                    if (quantityReached()) {
                        entries_.AutostopK7_Click();
                    }
                }
            }
            events_.cardOperationClosed(CardOperation::Dispense, true);
        } else if (state.CapturePending) {
            statistics::countOne(form, FakamainControls::LabelK711);
            state.CapturePending = false;
            recomputeCaptureRate(form);
            addLine(kCaptureSuccess);
            state.LastOpDispense = false;
            state.LastOpCapture = true;
            if (quantityReached()) {
                entries_.AutostopK7_Click();
            } else if (state.AutoRunning && state.AutoModeCapture) {
                arm(context_.timers.fakatimeK71);
            }
            events_.cardOperationClosed(CardOperation::Capture, true);
        }
        return false;
    }
    if (code == QLatin1String("1")) {
        if (state.CapturePending) {
            state.CapturePending = false;
            program.DispenseAllowed = false;
            program.CaptureAllowed = false;
            context_.main.disableDispenseAndCapture();
            statistics::countOne(form, FakamainControls::LabelK710);
            recomputeCaptureRate(form);
            events_.cardOperationClosed(CardOperation::Capture, false);
        }
        state.LastOpDispense = false;
        state.LastOpCapture = false;
        addLine(kCaptureError);
        if (state.AutoRunning) {
            state.AutoRunning = false;
            entries_.AutostopK7_Click();
        }
        return false;
    }
    if (code == QLatin1String("2")) {
        if (state.DispensePending) {
            program.DispenseAllowed = false;
            program.CaptureAllowed = false;
            context_.main.disableDispenseAndCapture();
            statistics::countOne(form, FakamainControls::LabelK77);
            state.DispensePending = false;
            events_.cardOperationClosed(CardOperation::Dispense, false);
        }
        recomputeDispenseRate(form);
        state.LastOpDispense = false;
        state.LastOpCapture = false;
        addLine(kDispenseError);
        if (state.AutoRunning) {
            state.AutoRunning = false;
            entries_.AutostopK7_Click();
        }
        return false;
    }
    if (code == QLatin1String("4") || code == QLatin1String("8")) {
        const bool capturing = code == QLatin1String("4");
        program.DispenseAllowed = false;
        program.CaptureAllowed = false;
        context_.main.disableDispenseAndCapture();
        state.LastOpDispense = false;
        state.LastOpCapture = false;
        if (capturing) {
            state.CapturePending = true;
        } else {
            state.DispensePending = true;
        }
        addLine(capturing ? kCapturing : kDispensing);
        return true;
    }
    return false;
}

void OutcomeTracking::handleOperationCode(const QString& code) {
    MainWindowState& state = context_.state;
    if (code == QLatin1String("0")) {
        if (state.LastOpDispense) {
            addLine(kDispenseSuccess);
        } else if (state.LastOpCapture) {
            addLine(kCaptureSuccess);
        }
        if (state.DispensePending) {
            state.DispensePending = false;
            addLine(kDispenseSuccess);
            state.LastOpDispense = true;
            state.LastOpCapture = false;
        } else if (state.CapturePending) {
            state.CapturePending = false;
            addLine(kCaptureSuccess);
            state.LastOpDispense = false;
            state.LastOpCapture = true;
        }
    } else if (code == QLatin1String("1")) {
        state.CapturePending = false;
        state.LastOpDispense = false;
        state.LastOpCapture = false;
        addLine(kCaptureError);
    } else if (code == QLatin1String("2")) {
        state.DispensePending = false;
        state.LastOpDispense = false;
        state.LastOpCapture = false;
        addLine(kDispenseError);
    } else if (code == QLatin1String("4")) {
        state.LastOpDispense = false;
        state.LastOpCapture = false;
        state.CapturePending = true;
        addLine(kCapturing);
    } else if (code == QLatin1String("8")) {
        state.LastOpDispense = false;
        state.LastOpCapture = false;
        state.DispensePending = true;
        addLine(kDispensing);
    }
}

}  // namespace k7
