#pragma once

#include "context/handler_context.h"
#include "status/card_path_model.h"
#include "status/outcome_tracking.h"
#include "status/status_interpreter.h"

namespace k7 {

// The console's status interpreters: every status character of an "AP" or "RF" reply becomes
// Status-list lines, the allowed-button flags, the card-path model and, for the operation
// code, the outcome of a pending dispense or capture. Each character is compared exactly; a
// value the dispenser does not define for its position is ignored there.
class StatusCodes final : public StatusInterpreter {
public:
    StatusCodes(const HandlerContext& context, HandlerEntries& entries, StatusEvents& events);

    void RF_Status_ProcessK7(const QString& operationCode, const QString& stackerCode,
                             const QString& positionCode) override;
    void AP_Status_ProcessK7(const QString& alarmCode, const QString& operationCode,
                             const QString& stackerCode, const QString& positionCode) override;

    CardPathModel& cardPath() { return cardPath_; }
    OutcomeTracking& outcomes() { return outcomes_; }

private:
    void addLine(const QString& line);
    void setAllowed(bool dispense, bool capture);
    void handleAlarmCode(const QString& code);
    void handleAdvancedStackerCode(const QString& code);
    void handleStackerCode(const QString& code);
    void handlePositionCode(const QString& code, bool advanced);

    HandlerContext context_;
    CardPathModel cardPath_;
    OutcomeTracking outcomes_;
};

}  // namespace k7
