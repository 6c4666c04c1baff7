#include "platform/append_file.h"

#include "platform/system_error.h"

#include <QDir>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace k7 {

std::optional<QString> openForAppending(QFile& file, bool startEmpty) {
    // Qt opens files without letting their names be removed while open; this handle lets them.
    const std::wstring path = QDir::toNativeSeparators(file.fileName()).toStdWString();
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      startEmpty ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return systemErrorText(::GetLastError());
    }
    // Each write goes to the end, as with O_APPEND.
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND);
    if (descriptor < 0) {
        ::CloseHandle(handle);
        return systemErrorText(ERROR_TOO_MANY_OPEN_FILES);
    }
    if (!file.open(descriptor, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        ::_close(descriptor);
        return file.errorString();
    }
    return std::nullopt;
}

}  // namespace k7
