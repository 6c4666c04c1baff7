#pragma once

#include <QString>

namespace k7 {

// The object names of the start-up window's controls.
namespace AboutDialogControls {

inline const QString Image1 = QStringLiteral("Image1");
inline const QString Command2 = QStringLiteral("Command2");

}  // namespace AboutDialogControls

}  // namespace k7
