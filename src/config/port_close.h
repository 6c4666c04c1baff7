#pragma once

#include "context/handler_context.h"

namespace k7 {

// "Comm Close": closes the port and puts the main window back into its unconnected state.
class PortClose {
public:
    PortClose(const HandlerContext& context, HandlerEntries& entries)
        : context_(context), entries_(entries) {}

    // Closes the port (a closed port is fine), clears the Status list, stops the poll, zeroes
    // the statistics and disables the command buttons. Touches no flag of the main window.
    void CloseComK7_Click();

private:
    HandlerContext context_;
    HandlerEntries& entries_;
};

}  // namespace k7
