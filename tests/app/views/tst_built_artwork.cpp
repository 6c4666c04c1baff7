#include "app/views/artwork.h"
#include "app/views/built_artwork.h"

#include <QImage>
#include <QTest>

using namespace k7;

// The start-up window shows the picture and the icon as the build painted them: they are the
// artwork's own, pixel for pixel.
class BuiltArtworkTest : public QObject {
    Q_OBJECT
private slots:
    void startupPictureIsTheArtworks();
    void programIconIsTheArtworks();
};

void BuiltArtworkTest::startupPictureIsTheArtworks() {
    const QPixmap built = builtartwork::startupPicture();
    QCOMPARE(built.size(), QSize(576, 410));
    QCOMPARE(built.toImage(), artwork::startupPicture().toImage());
}

void BuiltArtworkTest::programIconIsTheArtworks() {
    const QIcon built = builtartwork::programIcon();
    const QIcon painted = artwork::programIcon();
    QCOMPARE(built.availableSizes(), painted.availableSizes());
    for (const QSize& size : painted.availableSizes()) {
        QCOMPARE(built.pixmap(size).toImage(), painted.pixmap(size).toImage());
    }
}

QTEST_MAIN(BuiltArtworkTest)
#include "tst_built_artwork.moc"
