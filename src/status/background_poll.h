#pragma once

#include "context/handler_context.h"

namespace k7 {

struct PortFault;

// The background status poll: every tick of TimerK7 asks the dispenser for its advanced status
// without logging and has the reply interpreted, which keeps the Status list, the drawing and
// the statistics live and closes pending dispenses and captures. The same tick sets the
// "Dispense(DC)" and "Capture(CP)" buttons from the flags of the previous interpretation.
class BackgroundPoll {
public:
    BackgroundPoll(const HandlerContext& context, StatusEvents& events)
        : context_(context), events_(events) {}

    // The tick of TimerK7.
    void TimerK7_Timer();
    // One request and at most one interpreted reply; failures change nothing and say nothing.
    void AP_Status_Poll();
    // Told of every port failure the link reports: once an exchange found the port not open
    // and the operator was told, the poll stops, rather than find it so again every tick.
    void portFailed(const PortFault& fault);

    // The normal interval, and the pause between the enquiry and reading the reply.
    static constexpr int kInterval = 100;
    static constexpr int kReplyPause = 200;

private:
    void followFlag(const QString& button, bool allowed);

    HandlerContext context_;
    StatusEvents& events_;
};

}  // namespace k7
