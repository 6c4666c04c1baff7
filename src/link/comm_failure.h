#pragma once

#include "link/serial_port.h"

#include <QString>
#include <QtGlobal>

namespace k7 {

// How an error number of the Windows communications calls (GetLastError() after CreateFile,
// SetCommState, ClearCommError, ReadFile, WriteFile or WaitCommEvent) becomes the console's
// failure: its code and the words the operator reads. The one table of it, kept free of the
// system's headers so that it reads, and is tried, the same on every platform; the Windows part
// of the serial port adapter hands it the number and the system's text for it.
namespace comm {

// Where the error came: the same number means another thing when a port is opened (access
// denied: another program holds the port) than when an open port is used (access denied: the
// adapter was pulled out).
enum class Call {
    Open,      // CreateFile
    Settings,  // GetCommState, SetCommState, SetCommTimeouts, SetupComm, SetCommMask
    Line,      // ClearCommError, ReadFile, WriteFile, WaitCommEvent and their results
};

// The system's error numbers the table knows (winerror.h).
namespace Error {
constexpr quint32 InvalidFunction = 1;
constexpr quint32 FileNotFound = 2;
constexpr quint32 PathNotFound = 3;
constexpr quint32 AccessDenied = 5;
constexpr quint32 InvalidHandle = 6;
constexpr quint32 NotReady = 21;
constexpr quint32 BadCommand = 22;
constexpr quint32 GenFailure = 31;
constexpr quint32 SharingViolation = 32;
constexpr quint32 NotSupported = 50;
constexpr quint32 DevNotExist = 55;
constexpr quint32 InvalidParameter = 87;
constexpr quint32 InvalidName = 123;
constexpr quint32 OperationAborted = 995;
constexpr quint32 DeviceNotConnected = 1167;
constexpr quint32 DeviceRemoved = 1617;
}  // namespace Error

// The failure for the error number `error` of a call on COM`commPort`, whose device the
// messages name `device`; `systemText` is the system's own text for the number (it may be
// empty) and `settings` the settings text a Settings call applied. A device gone away is a
// DeviceLost failure whose message is the system's bare reason: the adapter closes the port
// and names the device.
PortError failure(Call call, quint32 error, int commPort, const QString& device,
                  const QString& systemText, const QString& settings = {});

// "Access is denied (system error 5)": the system's text without its full stop or line break,
// and the number, which a search finds where the text is in another language.
QString systemWords(quint32 error, const QString& systemText);

}  // namespace comm

}  // namespace k7
