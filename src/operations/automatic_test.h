#pragma once

#include "context/handler_context.h"

#include <QString>

#include <optional>

namespace k7 {

class Timer;
struct PortFault;

// The automatic endurance test. It has no loop of its own: a command is sent, the background
// poll sees the movement end, the outcome tracking counts it and arms one of the three step
// timers with 3000 ms, and that timer sends the next command, disarming itself once the
// dispenser accepts it; until the quantity is reached, an error is reported or "Stop".
class AutomaticTest {
public:
    AutomaticTest(const HandlerContext& context, HandlerEntries& entries, StatusEvents& events)
        : context_(context), entries_(entries), events_(events) {}

    // "Auto Dispense". With no test under way, the events hear first that one may start.
    void AutofakaK7_Click();
    // "Stop"; the outcome tracking also runs it as a plain call.
    void AutostopK7_Click();
    // "Q'ty Setting".
    void CheckK71_Click();
    // Told of every port failure the link reports, after the poll: once an exchange found the
    // port no longer open (the device went away), a running test ends as Stop ends it, without
    // the final status read, and no step timer fires again. Else it would try its next step
    // every 3 s and say so in a box each time.
    void portFailed(const PortFault& fault);

    // The step timers: the dispense step of the "Door & Capture" mode ("DC"), that of the
    // "OUT of Door" mode (FC0), and the capture step ("RF", then "CP" when the card is at the
    // door).
    void fakatimeK71_Timer();
    void fakatimeK72_Timer();
    void shoukatimeK7_Timer();

    // The quantity "Auto Dispense" accepts: the text as a decimal number rounded down, from 1
    // to the largest 16-bit count; nothing for anything else.
    static std::optional<qint16> startQuantity(const QString& text);

    static constexpr int kPollIntervalAfterStep = 500;

private:
    void dispenseStep(Timer& stepTimer, const QString& command, bool matchingMode);
    // Sends "RF" and reads its reply inline, up to the reply deadline. Tells the position code
    // of a usable reply.
    std::optional<QChar> readPositionInline();
    // Sends "CP" for the card standing at the door.
    void captureCardAtTheDoor();
    void restartPollAfterStep();
    // What Stop does after its final status read: the test's flags, timers and buttons.
    void endTest();

    HandlerContext context_;
    HandlerEntries& entries_;
    StatusEvents& events_;
};

}  // namespace k7
