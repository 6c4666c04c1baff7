#pragma once

#include <QFont>
#include <QString>

namespace k7 {

// The windows ask for the fonts they were designed with ("MS Sans Serif", "Tahoma"); where the
// system lacks them an equivalent sans-serif stands in. Call once, after the application object
// exists.
void installFontSubstitutes();

// A font of the given family and point size (fractions allowed, 9.75 and 8.25).
QFont windowFont(const QString& family, qreal pointSize, bool bold = false);

}  // namespace k7
