#pragma once

#include <QIcon>
#include <QPixmap>

namespace k7::artwork {

// The console's own pictures, drawn here so that nothing but the program itself is needed.

// The start-up picture: a card dispenser with a card coming out of its mouth, 576 x 410.
QPixmap startupPicture();
// The small picture on the "Exit" button: an open door with an arrow leaving through it.
QPixmap exitPicture(int size = 32);
// The program icon: the dispenser seen from the front.
QIcon programIcon();

}  // namespace k7::artwork
