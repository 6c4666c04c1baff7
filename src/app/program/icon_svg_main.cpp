// Writes the program icon as an SVG file for the desktop menu, painted by the same artwork
// function as the icon the running program shows, so the two cannot drift apart.
//   k7iconsvg OUTPUT.svg
#include "app/views/artwork.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgGenerator>
#include <QTextStream>

int main(int argc, char* argv[]) {
    // Painting needs no display; the offscreen platform is enough, also on a build machine.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: k7iconsvg OUTPUT.svg" << Qt::endl;
        return 2;
    }

    const int size = k7::artwork::kProgramIconSize;
    QSvgGenerator svg;
    svg.setFileName(args.at(1));
    svg.setSize(QSize(size, size));
    svg.setViewBox(QRect(0, 0, size, size));
    svg.setTitle(QStringLiteral("k7console"));
    svg.setDescription(QStringLiteral("K7 card dispenser test console"));
    QPainter p;
    if (!p.begin(&svg)) {
        QTextStream(stderr) << "k7iconsvg: cannot write " << args.at(1) << Qt::endl;
        return 1;
    }
    k7::artwork::paintProgramIcon(p, QRectF(0, 0, size, size));
    p.end();
    return 0;
}
