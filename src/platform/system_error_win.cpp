#include "platform/system_error.h"

#include <windows.h>

namespace k7 {

QString systemErrorText(quint32 number) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, number, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message;
    if (length > 0 && text != nullptr) {
        message = QString::fromWCharArray(text, static_cast<int>(length)).trimmed();
    }
    if (text != nullptr) {
        ::LocalFree(text);
    }
    // The system's sentences end in a full stop; ours go on after the text.
    while (message.endsWith(QLatin1Char('.'))) {
        message.chop(1);
    }
    if (message.isEmpty()) {
        message = QStringLiteral("system error %1").arg(number);
    }
    return message;
}

}  // namespace k7
