#pragma once

#include <QString>

namespace k7 {

// Turns the status characters of a reply into what the operator sees: the Status list, the
// allowed-button flags, the statistics and the card-path model. Each character comes as a
// text of one character, in frame order.
class StatusInterpreter {
public:
    virtual ~StatusInterpreter() = default;

    // The three characters of an "RF" reply.
    virtual void RF_Status_ProcessK7(const QString& operationCode, const QString& stackerCode,
                                     const QString& positionCode) = 0;
    // The four characters of an "AP" reply.
    virtual void AP_Status_ProcessK7(const QString& alarmCode, const QString& operationCode,
                                     const QString& stackerCode, const QString& positionCode) = 0;
};

}  // namespace k7
