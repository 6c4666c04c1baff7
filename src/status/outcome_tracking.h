#pragma once

#include "context/handler_context.h"

#include <QString>

namespace k7 {

// Closes pending dispenses and captures from the operation code of a status reply: counts
// them into the statistics, recomputes the error rates, keeps the success line in the Status
// list, and during the automatic test arms the timer of the next step or stops the test.
class OutcomeTracking {
public:
    // From a movement's end to the automatic test's next step, in milliseconds.
    static constexpr int kStepInterval = 3000;

    OutcomeTracking(const HandlerContext& context, HandlerEntries& entries, StatusEvents& events)
        : context_(context), entries_(entries), events_(events) {}

    // The operation code of an "AP" reply. Tells whether the interpretation ends here (a
    // movement still running).
    bool handleAdvancedOperationCode(const QString& code);
    // The operation code of an "RF" reply: lines and pending flags only, nothing counted.
    void handleOperationCode(const QString& code);

    // Whether the automatic test has reached its quantity: "Q'ty Setting" is ticked and the
    // quantity is less than AutoCount + 1.
    bool quantityReached() const;

private:
    void addLine(const QString& line);
    void arm(Timer& stepTimer);
    void countSuccessfulAutomaticDispense();

    HandlerContext context_;
    HandlerEntries& entries_;
    StatusEvents& events_;
};

}  // namespace k7
