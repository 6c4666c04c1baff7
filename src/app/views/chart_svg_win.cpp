/*
 * Refuses SVG drawing: the reason text completes writeCycleChart's error line, and the picture is
 * always empty.
 */
#include "app/views/chart_svg.h"

namespace k7 {

std::optional<QString> svgUnavailable() {
    return QStringLiteral(
        "the Windows version draws charts as PNG pictures only; name the "
        "chart FILE.png");
}

QByteArray svgPictureOf(QWidget& /*widget*/, QSize /*size*/, const QString& /*title*/) {
    return {};
}

}  // namespace k7
