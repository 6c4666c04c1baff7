#pragma once

#include <QString>

namespace k7 {

// The system's own text for one of its error numbers (errno on Unix, GetLastError() on
// Windows), without a trailing full stop or line break, for the end of a message.
QString systemErrorText(quint32 number);

}  // namespace k7
