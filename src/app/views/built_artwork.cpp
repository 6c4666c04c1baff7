#include "app/views/built_artwork.h"

#include <QImage>

namespace k7::builtartwork {

// In built_artwork_data.cpp, which the build writes.
extern const Pixels kStartupPicture;
extern const Pixels kProgramIcon[];
extern const int kProgramIconSizes;

namespace {

QPixmap pixmapOf(const Pixels& pixels) {
    // The image only borrows the bits; the pixmap takes a copy of its own.
    const QImage image(pixels.bits, pixels.width, pixels.height,
                       static_cast<QImage::Format>(pixels.format));
    return QPixmap::fromImage(image);
}

}  // namespace

QPixmap startupPicture() {
    return pixmapOf(kStartupPicture);
}

QIcon programIcon() {
    QIcon icon;
    for (int i = 0; i < kProgramIconSizes; ++i) {
        icon.addPixmap(pixmapOf(kProgramIcon[i]));
    }
    return icon;
}

}  // namespace k7::builtartwork
