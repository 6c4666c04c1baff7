#pragma once

#include <QString>

namespace k7 {

// The object names of the door status dialog's controls.
namespace DoorSiControls {

inline const QString Label3 = QStringLiteral("Label3");
inline const QString Label1 = QStringLiteral("Label1");
inline const QString Command1 = QStringLiteral("Command1");

}  // namespace DoorSiControls

// The object names of the door setting dialog's controls: one option button per door mode.
namespace DoorSetControls {

inline const QString Frame1 = QStringLiteral("Frame1");
inline const QString Option1 = QStringLiteral("Option1");
inline const QString Option2 = QStringLiteral("Option2");
inline const QString Option3 = QStringLiteral("Option3");
inline const QString Command1 = QStringLiteral("Command1");
inline const QString Command2 = QStringLiteral("Command2");

}  // namespace DoorSetControls

}  // namespace k7
