#include "status/status_interpreter.h"

namespace k7 {

// Until the status codes are interpreted, a reply changes nothing on screen beyond its raw
// characters.
void StatusInterpreter::RF_Status_ProcessK7(const QString&, const QString&, const QString&) {}

void StatusInterpreter::AP_Status_ProcessK7(const QString&, const QString&, const QString&,
                                            const QString&) {}

}  // namespace k7
