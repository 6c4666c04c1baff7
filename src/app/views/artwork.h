#pragma once

#include <QIcon>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace k7::artwork {

// The console's own pictures, drawn here so that nothing but the program itself is needed.

// The start-up picture: a card dispenser with a card coming out of its mouth, 576 x 410.
QPixmap startupPicture();
// The small picture on the "Exit" button: an open door with an arrow leaving through it.
QPixmap exitPicture(int size = 32);
// The program icon: the dispenser seen from the front.
QIcon programIcon();
// Paints the program icon into a square box; programIcon() is this at each of its sizes, and the
// icon installed for the desktop menu is this at kProgramIconSize, drawn into an SVG file.
void paintProgramIcon(QPainter& p, const QRectF& box);
// The largest size programIcon() holds.
inline constexpr int kProgramIconSize = 64;

}  // namespace k7::artwork
