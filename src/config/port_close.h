#pragma once

namespace k7 {

class Console;

// "Comm Close": closes the port and puts the main window back into its unconnected state.
class PortClose {
public:
    explicit PortClose(Console& console) : console_(console) {}

    // Closes the port (a closed port is fine), clears the Status list, stops the poll, zeroes
    // the statistics and disables the command buttons. Touches no flag of the main window.
    void CloseComK7_Click();

private:
    Console& console_;
};

}  // namespace k7
