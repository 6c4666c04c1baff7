#include "app/views/window_fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace k7 {

void installFontSubstitutes() {
    const QStringList standIns = {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                                  QStringLiteral("Sans Serif")};
    for (const QString& family : {QStringLiteral("MS Sans Serif"), QStringLiteral("Tahoma")}) {
        if (!QFontDatabase::hasFamily(family)) {
            QFont::insertSubstitutions(family, standIns);
        }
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
