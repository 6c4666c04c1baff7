#pragma once

#include "context/handler_context.h"

namespace k7 {

// "Status(RF)" and "Ad. Status(AP)": ask the dispenser for its state, log the reply, show the
// raw status characters and have them interpreted.
class StatusRequests {
public:
    StatusRequests(const HandlerContext& context, StatusEvents& events)
        : context_(context), events_(events) {}

    void RFK7_Click();
    void APK7_Click();

private:
    void request(bool advanced);

    HandlerContext context_;
    StatusEvents& events_;
};

}  // namespace k7
