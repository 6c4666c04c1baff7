#include "link/link_log.h"

namespace k7 {

// Only warnings and worse pass by default, and the link has none: debug is switched on by rule.
Q_LOGGING_CATEGORY(lcLink, "k7.link", QtWarningMsg)

}  // namespace k7
