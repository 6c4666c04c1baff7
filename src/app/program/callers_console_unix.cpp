#include "app/program/callers_console.h"

namespace k7 {

void joinCallersConsole() {}

}  // namespace k7
