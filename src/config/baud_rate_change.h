#pragma once

#include "context/handler_context.h"

#include <QString>

namespace k7 {

// "Change Baud Rate(CS)": tells the dispenser to use the rate chosen beside the button and, once
// it acknowledges, closes the connection, since the host still runs at the old rate. The
// operator then reconnects through "Comm Setup" with the new rate.
class BaudRateChange {
public:
    BaudRateChange(const HandlerContext& context, HandlerEntries& entries)
        : context_(context), entries_(entries) {}

    void CSK7_Click();

    // "CS" and the digit of a rate of the list ("19200" is CS4); empty for any other text.
    static QString commandFor(const QString& rateText);

private:
    HandlerContext context_;
    HandlerEntries& entries_;
};

}  // namespace k7
