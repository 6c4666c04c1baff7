#pragma once

#include <QString>

namespace k7 {

// The object names of the communication settings dialog's controls.
namespace ComPortSetK7Controls {

inline const QString Frame2 = QStringLiteral("Frame2");
inline const QString PortCombo = QStringLiteral("PortCombo");
inline const QString PortDeviceLabel = QStringLiteral("PortDeviceLabel");
inline const QString Frame1 = QStringLiteral("Frame1");
inline const QString BaudCombo = QStringLiteral("BaudCombo");
inline const QString ParityCombo = QStringLiteral("ParityCombo");
inline const QString DatabitCombo = QStringLiteral("DatabitCombo");
inline const QString StopbitCombo = QStringLiteral("StopbitCombo");
inline const QString Command1 = QStringLiteral("Command1");
inline const QString Command2 = QStringLiteral("Command2");

}  // namespace ComPortSetK7Controls

}  // namespace k7
