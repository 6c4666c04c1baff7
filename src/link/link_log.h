#pragma once

#include <QLoggingCategory>

namespace k7 {

// "k7.link": what the link does with the port and the dispenser, for whoever troubleshoots a
// line. The port's open (device and settings) and its failure, its close, a device that goes
// away, and every exchange that fails: a NAK, an acknowledge after the deadline, no answer, a
// port failure. Everything is debug, and off unless switched on:
//     QT_LOGGING_RULES="k7.link.debug=true" k7console ...
// Off, it prints nothing and costs a flag test.
Q_DECLARE_LOGGING_CATEGORY(lcLink)

}  // namespace k7
