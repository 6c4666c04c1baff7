#include "operations/automatic_test.h"

#include "context/main_window_state.h"
#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "link/device_link.h"
#include "link/line_diagnostics.h"
#include "link/monitor_text.h"
#include "link/reply_reader.h"
#include "platform/prompts.h"
#include "platform/timers.h"
#include "status/statistics.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace k7 {

namespace {

// The text box of the quantity is filled like an input field while "Q'ty Setting" is ticked,
// and like the window around it while it is not.
const QString kQuantityOn = QStringLiteral("Base");
const QString kQuantityOff = QStringLiteral("Window");

}  // namespace

std::optional<qint16> AutomaticTest::startQuantity(const QString& text) {
    bool isNumber = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &isNumber);
    if (!isNumber || !std::isfinite(value)) {
        return std::nullopt;
    }
    const double whole = std::floor(value);
    if (whole < 1 || whole > std::numeric_limits<qint16>::max()) {
        return std::nullopt;
    }
    return static_cast<qint16>(whole);
}

void AutomaticTest::AutofakaK7_Click() {
    FakamainForm& form = context_.main;
    MainWindowState& state = context_.state;
    if (!state.AutoModeCapture && !state.AutoModeOut) {
        events_.testStarting();
    }
    const bool quantityOn = form.isChecked(FakamainControls::CheckK71);
    if (!quantityOn || !startQuantity(form.text(FakamainControls::TextK71))) {
        context_.prompts.showMessage(QStringLiteral("Auto Dispense Q'ty:999 Max"),
                                     QStringLiteral("Caution"), PromptIcon::Exclamation);
        return;
    }
    form.clearItems(FakamainControls::ListK71);
    entries_.CLEARDATAK7_Click();
    form.setEnabled(FakamainControls::CloseComK7, false);

    state.AutoCount = 0;
    state.AutoRunning = false;
    state.DispensePending = false;
    state.CapturePending = false;
    state.LastOpDispense = false;
    state.LastOpCapture = false;
    const WindowTimers& timers = context_.timers;
    for (Timer* step : {&timers.fakatimeK71, &timers.fakatimeK72, &timers.shoukatimeK7}) {
        step->setEnabled(false);
    }

    form.disableDispenseAndCapture();
    form.setEnabled(FakamainControls::AutostopK7, true);
    for (const QString& control :
         {FakamainControls::AutofakaK7, FakamainControls::FCK7, FakamainControls::CSK7,
          FakamainControls::RSK7, FakamainControls::APK7, FakamainControls::RFK7,
          FakamainControls::TextK71}) {
        form.setEnabled(control, false);
    }

    if (form.isChecked(FakamainControls::OptionK72_0)) {
        state.AutoModeCapture = true;
        state.AutoModeOut = false;
        events_.testRunningChanged();
        entries_.FakaK7_Click();
    } else if (form.isChecked(FakamainControls::OptionK72_1)) {
        state.AutoModeOut = true;
        state.AutoModeCapture = false;
        events_.testRunningChanged();
        entries_.OutAutoK7_Click();
    }
}

void AutomaticTest::AutostopK7_Click() {
    MainWindowState& state = context_.state;
    const WindowTimers& timers = context_.timers;
    if (state.AutoRunning && state.AutoModeCapture) {
        // A card the test left standing at the door is captured, unless the stacker is empty
        // as well ("9").
        timers.shoukatimeK7.setEnabled(false);
        timers.TimerK7.setEnabled(false);
        if (readPositionInline() == QChar(u'1')) {
            captureCardAtTheDoor();
        }
        restartPollAfterStep();
    }
    endTest();
}

void AutomaticTest::portFailed(const PortFault& fault) {
    const MainWindowState& state = context_.state;
    if (!fault.portNotOpen()) {
        return;
    }
    if (state.AutoModeCapture || state.AutoModeOut || state.AutoRunning) {
        endTest();
    }
}

void AutomaticTest::endTest() {
    MainWindowState& state = context_.state;
    const WindowTimers& timers = context_.timers;
    state.LastOpCapture = false;
    state.LastOpDispense = false;
    state.AutoRunning = false;
    state.AutoModeCapture = false;
    state.AutoModeOut = false;
    events_.testRunningChanged();
    for (Timer* step : {&timers.fakatimeK71, &timers.fakatimeK72, &timers.shoukatimeK7}) {
        step->setEnabled(false);
    }

    FakamainForm& form = context_.main;
    for (const QString& button :
         {FakamainControls::FakaK7, FakamainControls::ShoukaK7, FakamainControls::AutofakaK7}) {
        form.setEnabled(button, true);
    }
    form.setEnabled(FakamainControls::AutostopK7, false);
    for (const QString& button :
         {FakamainControls::FCK7, FakamainControls::CSK7, FakamainControls::RSK7,
          FakamainControls::APK7, FakamainControls::RFK7}) {
        form.setEnabled(button, true);
    }
    // Stays disabled even with "Q'ty Setting" ticked; "Comm Close" waits for "Reset(RS)".
    form.setEnabled(FakamainControls::TextK71, false);
}

void AutomaticTest::CheckK71_Click() {
    FakamainForm& form = context_.main;
    const QString quantity = FakamainControls::TextK71;
    if (form.isChecked(FakamainControls::CheckK71)) {
        form.setBackground(quantity, kQuantityOn);
        form.setEnabled(quantity, true);
        context_.state.AutoCount = 0;
        if (form.text(quantity).isEmpty()) {
            form.setText(quantity, QStringLiteral("35"));
        }
    } else {
        form.setBackground(quantity, kQuantityOff);
        form.setEnabled(quantity, false);
    }
}

void AutomaticTest::fakatimeK71_Timer() {
    dispenseStep(context_.timers.fakatimeK71, QStringLiteral("DC"), context_.state.AutoModeCapture);
}

void AutomaticTest::fakatimeK72_Timer() {
    dispenseStep(context_.timers.fakatimeK72, QStringLiteral("FC0"), context_.state.AutoModeOut);
}

void AutomaticTest::dispenseStep(Timer& stepTimer, const QString& command, bool matchingMode) {
    MainWindowState& state = context_.state;
    context_.timers.TimerK7.setEnabled(false);
    state.DispensePending = false;
    if (context_.link.Host_Command_UnitK7(command) == ExchangeResult::Ok) {
        statistics::countOne(context_.main, FakamainControls::LabelK75);
        stepTimer.setEnabled(false);
        state.DispensePending = true;
        if (matchingMode) {
            state.AutoRunning = true;
        }
        events_.cardCommandAccepted(CardOperation::Dispense, command);
    }
    restartPollAfterStep();
}

void AutomaticTest::shoukatimeK7_Timer() {
    context_.timers.TimerK7.setEnabled(false);
    const std::optional<QChar> position = readPositionInline();
    // The card stopped at the door, or at the door with the stacker empty.
    if (position == QChar(u'1') || position == QChar(u'9')) {
        captureCardAtTheDoor();
    }
    restartPollAfterStep();
}

std::optional<QChar> AutomaticTest::readPositionInline() {
    DeviceLink& link = context_.link;
    if (link.Host_Command_UnitK7(QStringLiteral("RF")) != ExchangeResult::Ok) {
        return std::nullopt;
    }
    try {
        // Up to the same deadline as the acknowledge; measured on the monotonic clock, so the
        // wait ends within 2.5 seconds across midnight too.
        const Clock::Micros end = link.armReplyDeadline();
        SerialPort& port = link.port();
        while (link.clock().monotonic() < end && port.receivedCount() == 0) {
            link.waiter().waitForInput(port, end);
        }
        ReceivedReply reply;
        reply.length = port.receivedCount();
        if (reply.length == 0) {
            return std::nullopt;
        }
        reply.bytes = port.readAll();
        context_.monitor.append(replyLine(reply));
        // A reply examined only while the deadline has not passed: 8 bytes, "S", "F", and the
        // position code in the sixth byte. The end byte and block check decide nothing; they are
        // only reported in the status bar.
        const bool inTime = link.clock().monotonic() < end;
        if (!inTime || reply.length != 8 || reply.bytes.size() < 8 || reply.bytes.at(1) != 'S' ||
            reply.bytes.at(2) != 'F') {
            if (LineDiagnostics* diagnostics = link.diagnostics()) {
                diagnostics->replyNotUnderstood(link.lastCommand());
            }
            return std::nullopt;
        }
        checkInterpretedReply(link, reply);
        return QChar::fromLatin1(reply.bytes.at(5));
    } catch (const PortError& failure) {
        // The port failed between the acknowledge and the reply (unplugged, for one).
        link.reportFailure(failure);
        return std::nullopt;
    }
}

void AutomaticTest::captureCardAtTheDoor() {
    MainWindowState& state = context_.state;
    state.CapturePending = false;
    if (context_.link.Host_Command_UnitK7(QStringLiteral("CP")) == ExchangeResult::Ok) {
        statistics::countOne(context_.main, FakamainControls::LabelK712);
        context_.timers.shoukatimeK7.setEnabled(false);
        state.CapturePending = true;
        events_.cardCommandAccepted(CardOperation::Capture, QStringLiteral("CP"));
    }
}

void AutomaticTest::restartPollAfterStep() {
    // A port that closed under the step (the device went away) has been reported already; a
    // poll now would only report it again.
    if (!context_.port.isOpen()) {
        return;
    }
    Timer& poll = context_.timers.TimerK7;
    poll.setInterval(kPollIntervalAfterStep);
    poll.setEnabled(true);
}

}  // namespace k7
