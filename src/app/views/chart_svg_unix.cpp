/*
 * Renders a widget through Qt's SVG generator into a byte array in memory, leaving the file
 * writing to the caller.
 */
#include "app/views/chart_svg.h"

#include <QBuffer>
#include <QPainter>
#include <QSvgGenerator>
#include <QWidget>

namespace k7 {

std::optional<QString> svgUnavailable() {
    return std::nullopt;
}

QByteArray svgPictureOf(QWidget& widget, QSize size, const QString& title) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(size);
    generator.setViewBox(QRect(QPoint(0, 0), size));
    generator.setTitle(title);
    QPainter painter(&generator);
    widget.render(&painter);
    // The generator writes the document out when painting ends, so bytes is complete only after
    // this.
    painter.end();
    return bytes;
}

}  // namespace k7
