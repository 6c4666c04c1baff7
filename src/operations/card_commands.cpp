/*
 * Sends the dispenser's single card commands and keeps the window, the shared state and the
 * background poll in step with them. Most clicks hand two callbacks to runCardCommand: the first
 * prepares the window and gives the command text, the second runs only when the exchange ends Ok.
 * Reset goes through its own sequence but takes the same CommandIdle guard, so one command ends
 * before another begins. The end of a movement is not awaited here; the pending flags hold it open
 * for a later status reply.
 */
#include "operations/card_commands.h"

#include "context/main_window_state.h"
#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "link/device_link.h"
#include "platform/prompts.h"
#include "platform/timers.h"
#include "status/statistics.h"

namespace k7 {

namespace {

constexpr qint32 kToTheDoor = 5;
constexpr qint32 kOut = 6;
constexpr int kIntervalAfterReset = 1000;

}  // namespace

std::optional<CardCommands::Position> CardCommands::lookUpPosition(const QString& text) {
    // The digits do not follow the list order.
    static const std::pair<const char*, Position> kPositions[] = {
        {"Stop at Sensor 3", {'1', 0}}, {"Stop at Sensor 2", {'6', 1}},
        {"Leave Sensor 3", {'2', 2}},   {"Leave Sensor 2", {'3', 3}},
        {"Stop at Sensor 1", {'7', 4}}, {"To the Door", {'4', kToTheDoor}},
        {"Out", {'0', kOut}},
    };
    // The match is exact, case included. "To the Door" gives digit 4 and target 5, so FCK7_Click
    // sends "FC4"; "Out" gives digit 0 and target 6, the command and target OutAutoK7_Click uses
    // too.
    for (const auto& [shown, position] : kPositions) {
        if (text == QLatin1String(shown)) {
            return position;
        }
    }
    return std::nullopt;
}

void CardCommands::holdDispenseAndCapture() {
    context_.program.DispenseAllowed = false;
    context_.program.CaptureAllowed = false;
    context_.main.disableDispenseAndCapture();
}

// Called before a command is sent, so that no poll tick falls due until the timer is enabled again
// after the exchange.
void CardCommands::stopPoll() {
    context_.timers.TimerK7.setEnabled(false);
}

void CardCommands::clearStatus() {
    context_.main.clearItems(FakamainControls::ListK71);
}

void CardCommands::clearRawStatus() {
    context_.main.setText(FakamainControls::QuelmK7BACKVELUE, QString());
}

// Drops the call silently when the guard is taken, before prepare has touched anything. The guard
// is taken ahead of prepare because prepare may open a box, and a click handled while it is open
// must not start a second command.
void CardCommands::runCardCommand(const std::function<std::optional<QString>()>& prepare,
                                  const std::function<void(const QString& command)>& accepted) {
    MainWindowState& state = context_.state;
    if (!state.CommandIdle) {
        return;
    }
    state.CommandIdle = false;
    if (const std::optional<QString> command = prepare()) {
        // Any result but Ok skips accepted: nothing is counted and the pending flag that prepare
        // lowered stays down, yet the guard and the poll are still restored below.
        if (context_.link.Host_Command_UnitK7(*command) == ExchangeResult::Ok) {
            accepted(*command);
        }
    }
    state.CommandIdle = true;
    // Enabling the stopped timer starts its count again: the next poll is a whole interval away.
    context_.timers.TimerK7.setEnabled(true);
}

// DC, FC and FC0 all end here, so they add to the same count. The pending flag is up before the
// events hear of the command.
void CardCommands::dispenseAccepted(const QString& command) {
    statistics::countOne(context_.main, FakamainControls::LabelK75);
    context_.state.DispensePending = true;
    events_.cardCommandAccepted(CardOperation::Dispense, command);
}

void CardCommands::FakaK7_Click() {
    runCardCommand(
        [this]() -> std::optional<QString> {
            holdDispenseAndCapture();
            stopPoll();
            clearStatus();
            context_.state.DispensePending = false;
            clearRawStatus();
            return QStringLiteral("DC");
        },
        [this](const QString& command) {
            dispenseAccepted(command);
            MainWindowState& state = context_.state;
            // Set only after acceptance, unlike in FCK7_Click: a refused DC leaves the earlier
            // target in place and does not mark the automatic test as running.
            state.DispenseType = kToTheDoor;
            if (state.AutoModeCapture) {
                state.AutoRunning = true;
            }
        });
}

void CardCommands::FCK7_Click() {
    runCardCommand(
        [this]() -> std::optional<QString> {
            stopPoll();
            clearRawStatus();
            context_.state.DispensePending = false;
            clearStatus();
            const std::optional<Position> position =
                lookUpPosition(context_.main.text(FakamainControls::QuelmK7FcAdd));
            if (!position) {
                context_.prompts.showMessage(
                    QStringLiteral("Please Choose the Dispensing Position"),
                    QStringLiteral("Caution"), PromptIcon::Exclamation);
                // With nothing to send, runCardCommand skips the exchange but still gives back the
                // guard and restarts the poll stopped above.
                return std::nullopt;
            }
            // Set before sending: the target holds whatever the dispenser answers.
            context_.state.DispenseType = position->dispenseType;
            return QStringLiteral("FC") + QLatin1Char(position->digit);
        },
        [this](const QString& command) { dispenseAccepted(command); });
}

void CardCommands::ShoukaK7_Click() {
    runCardCommand(
        [this]() -> std::optional<QString> {
            holdDispenseAndCapture();
            stopPoll();
            clearStatus();
            context_.state.CapturePending = false;
            clearRawStatus();
            return QStringLiteral("CP");
        },
        [this](const QString& command) {
            statistics::countOne(context_.main, FakamainControls::LabelK712);
            context_.state.CapturePending = true;
            events_.cardCommandAccepted(CardOperation::Capture, command);
        });
}

void CardCommands::OutAutoK7_Click() {
    runCardCommand(
        [this]() -> std::optional<QString> {
            // Unlike the other card commands, this one leaves the status list and the raw reply on
            // show.
            holdDispenseAndCapture();
            stopPoll();
            context_.state.DispensePending = false;
            return QStringLiteral("FC0");
        },
        [this](const QString& command) {
            dispenseAccepted(command);
            MainWindowState& state = context_.state;
            state.DispenseType = kOut;
            if (state.AutoModeOut) {
                state.AutoRunning = true;
            }
        });
}

// Puts the flags, step timers and buttons back before "RS" is sent, so they stay that way even
// when the exchange fails.
void CardCommands::RSK7_Click() {
    MainWindowState& state = context_.state;
    if (!state.CommandIdle) {
        return;
    }
    state.CommandIdle = false;
    FakamainForm& form = context_.main;
    clearStatus();
    clearRawStatus();
    form.setEnabled(FakamainControls::CloseComK7, true);

    state.LastOpCapture = false;
    state.LastOpDispense = false;
    const WindowTimers& timers = context_.timers;
    // A step timer left armed would send the next command of an automatic test after the reset.
    for (Timer* step : {&timers.fakatimeK71, &timers.fakatimeK72, &timers.shoukatimeK7}) {
        step->setEnabled(false);
    }
    state.CapturePending = false;
    state.DispensePending = false;

    for (const QString& button : {FakamainControls::FakaK7, FakamainControls::ShoukaK7,
                                  FakamainControls::FCK7, FakamainControls::AutofakaK7}) {
        form.setEnabled(button, true);
    }
    form.setEnabled(FakamainControls::AutostopK7, false);
    for (const QString& button : {FakamainControls::RFK7, FakamainControls::RSK7,
                                  FakamainControls::CSK7, FakamainControls::APK7}) {
        form.setEnabled(button, true);
    }
    stopPoll();

    if (context_.link.Host_Command_UnitK7(QStringLiteral("RS")) == ExchangeResult::Ok) {
        context_.prompts.showMessage(QStringLiteral("Reset Success\r\n"
                                                    "Checking Working Situation\r\n"
                                                    "Wait for 2 Sec for Next Operation"),
                                     QStringLiteral("Message"), PromptIcon::Information);
    }
    // Given back only after the box is closed, so a card command clicked while it is open is
    // ignored.
    state.CommandIdle = true;
    // Done whether or not the reset succeeded: the first poll comes a full 1000 ms later, and the
    // interval stays so until other code changes it.
    timers.TimerK7.setInterval(kIntervalAfterReset);
    timers.TimerK7.setEnabled(true);
}

// Sends nothing, so it takes no guard and works even while a command is under way.
void CardCommands::CLEARDATAK7_Click() {
    context_.main.setQuantitiesToZero();
}

}  // namespace k7
