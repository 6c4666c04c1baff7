#pragma once

#include "context/handler_context.h"

#include <QString>

#include <functional>
#include <optional>

namespace k7 {

// The single card commands of the main window: "Dispense(DC)", "Dispense(FC)", "Capture(CP)",
// "Reset(RS)", the hidden "Dispense Card to door" of the automatic test, and "Set q'ty to
// Zero". None waits for the card to move: an accepted command is counted and marked pending,
// and the background poll closes it when a status reply reports the end of the movement.
class CardCommands {
public:
    CardCommands(const HandlerContext& context, StatusEvents& events)
        : context_(context), events_(events) {}

    void FakaK7_Click();
    void FCK7_Click();
    void ShoukaK7_Click();
    void OutAutoK7_Click();
    void RSK7_Click();
    void CLEARDATAK7_Click();

    // A position of "Dispense(FC)": the digit sent after "FC" and the target of the dispense.
    struct Position {
        char digit;
        qint32 dispenseType;
    };
    // The position for the exact text of the position list; nothing for any other text.
    static std::optional<Position> lookUpPosition(const QString& text);

private:
    // Every card command but Reset: the guard taken, the preparation (which gives the command
    // text, or nothing to send), the command, what its acceptance changes, and at the end the
    // guard given back and the poll restarted.
    void runCardCommand(const std::function<std::optional<QString>()>& prepare,
                        const std::function<void(const QString& command)>& accepted);
    // Clears the allowed flags and disables "Dispense(DC)" and "Capture(CP)" until a status
    // reply allows them again.
    void holdDispenseAndCapture();
    void stopPoll();
    void clearStatus();
    void clearRawStatus();
    // An accepted dispense: counted, and pending until a status reply closes it.
    void dispenseAccepted(const QString& command);

    HandlerContext context_;
    StatusEvents& events_;
};

}  // namespace k7
