#pragma once

#include <QString>

namespace k7 {

// The object names of the start-up window's controls.
namespace AboutDialogControls {

inline const QString Image1 = QStringLiteral("Image1");      // the start-up picture
inline const QString Command2 = QStringLiteral("Command2");  // "Dispenser" button

}  // namespace AboutDialogControls

}  // namespace k7
