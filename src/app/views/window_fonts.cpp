#include "app/views/window_fonts.h"

#include <QStringList>

namespace k7 {

void installFontSubstitutes() {
    const QStringList standIns = {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                                  QStringLiteral("Sans Serif")};
    // Qt turns to a family's stand-ins only where the system lacks the family itself, so they
    // are put in place without asking the font database first: that question alone has it read
    // every font on the system before the first window can be shown, where the first window
    // painted would have it read them anyway.
    for (const QString& family : {QStringLiteral("MS Sans Serif"), QStringLiteral("Tahoma")}) {
        QFont::insertSubstitutions(family, standIns);
    }
}

QFont windowFont(const QString& family, qreal pointSize, bool bold) {
    QFont font(family);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

}  // namespace k7
