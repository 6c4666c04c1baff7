#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

class QWidget;

namespace k7 {

// Drawing a widget as an SVG picture, where the build has Qt SVG. The Windows build has none:
// its charts are PNG pictures.

// Nothing where SVG pictures can be drawn; otherwise one line that says why not and what to
// use instead.
std::optional<QString> svgUnavailable();

// The widget drawn as an SVG picture of the size, with the title; empty where SVG pictures
// cannot be drawn.
QByteArray svgPictureOf(QWidget& widget, QSize size, const QString& title);

}  // namespace k7
