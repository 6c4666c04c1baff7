#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace k7 {

// The line settings as the settings dialog's combos show them ("9600 bits/s", "None", "8 bits",
// "1 bit") and as the port takes them ("9600n81"): one table, read in both directions.
namespace lineSettings {

// The four combos after the port's, in the order of the settings text.
enum class Field { Baud, Parity, DataBits, StopBits };

// The part of the settings text that a combo's text stands for ("9600", "n", "8", "1");
// nothing for a text that is not in the combo's list (exact and case-sensitive).
std::optional<QString> valueOf(Field field, const QString& shown);

// The four combo texts for a settings text such as "9600n81" (the parity letter in either
// case); nothing for a text the dialog cannot show.
std::optional<QStringList> combosFor(const QString& settings);

}  // namespace lineSettings

}  // namespace k7
