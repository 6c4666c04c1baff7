#pragma once

#include <QIcon>
#include <QPixmap>

namespace k7::builtartwork {

// The start-up picture and the program icon as the console's artwork painted them when the
// console was built (k7builtartwork writes them into the program): the start-up window shows
// them as they are, where painting them again took longer than the rest of the window's making.
QPixmap startupPicture();
QIcon programIcon();

// What the build wrote for one picture: its pixels, line after line, in a QImage::Format.
struct Pixels {
    int width;
    int height;
    int format;
    const unsigned char* bits;
};

}  // namespace k7::builtartwork
