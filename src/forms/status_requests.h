#pragma once

namespace k7 {

class Console;

// "Status(RF)" and "Ad. Status(AP)": ask the dispenser for its state, log the reply, show the
// raw status characters and have them interpreted.
class StatusRequests {
public:
    explicit StatusRequests(Console& console) : console_(console) {}

    void RFK7_Click();
    void APK7_Click();

private:
    void request(bool advanced);

    Console& console_;
};

}  // namespace k7
