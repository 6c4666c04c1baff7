#pragma once

#include <QString>

namespace k7 {

// The object names of the communication settings dialog's controls.
namespace ComPortSetK7Controls {

inline const QString Frame2 = QStringLiteral("Frame2");        // "Comm Port Number" frame
inline const QString PortCombo = QStringLiteral("PortCombo");  // "COM1" to "COM8"
inline const QString PortDeviceLabel = QStringLiteral("PortDeviceLabel");  // device behind the COMn
inline const QString Frame1 = QStringLiteral("Frame1");                    // "Comm Property" frame
inline const QString BaudCombo = QStringLiteral("BaudCombo");              // the "Baud Rate" list
inline const QString ParityCombo = QStringLiteral("ParityCombo");          // the "Parity" list
inline const QString DatabitCombo = QStringLiteral("DatabitCombo");        // the "Data Bits" list
inline const QString StopbitCombo = QStringLiteral("StopbitCombo");        // the "Stop Bits" list
inline const QString Command1 = QStringLiteral("Command1");  // "OK" button: opens the port
inline const QString Command2 = QStringLiteral("Command2");  // "Cancel" button

}  // namespace ComPortSetK7Controls

}  // namespace k7
