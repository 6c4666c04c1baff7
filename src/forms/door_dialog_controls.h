#pragma once

#include <QString>

namespace k7 {

// The object names of the door status dialog's controls.
namespace DoorSiControls {

inline const QString Label3 = QStringLiteral("Label3");      // "Enter Control Option" label
inline const QString Label1 = QStringLiteral("Label1");      // the door mode in words
inline const QString Command1 = QStringLiteral("Command1");  // "OK" button

}  // namespace DoorSiControls

// The object names of the door setting dialog's controls: one option button per door mode.
namespace DoorSetControls {

inline const QString Frame1 = QStringLiteral("Frame1");    // "Enter Control" over " Option"
inline const QString Option1 = QStringLiteral("Option1");  // "Prohibit the card in"
inline const QString Option2 =
    QStringLiteral("Option2");  // "Allow the card in and move card to Error Card Bin"
inline const QString Option3 =
    QStringLiteral("Option3");  // "Allow the card in and move card To Expansibility "
inline const QString Command1 = QStringLiteral("Command1");  // "OK" button: takes the chosen mode
inline const QString Command2 = QStringLiteral("Command2");  // "Cancel" button

}  // namespace DoorSetControls

}  // namespace k7
