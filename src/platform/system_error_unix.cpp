/*
 * Looks the errno value up with strerror and decodes the text from the local encoding.
 */
#include "platform/system_error.h"

#include <cstring>

namespace k7 {

QString systemErrorText(quint32 number) {
    return QString::fromLocal8Bit(std::strerror(static_cast<int>(number)));
}

}  // namespace k7
