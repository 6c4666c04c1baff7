// Writes the start-up picture and the program icon, painted by the console's artwork, as the
// C++ source of their pixels: the program shows them without painting them as it starts.
//   k7builtartwork OUTPUT.cpp
#include "app/views/artwork.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTextStream>

namespace {

// One picture as an array of its bytes and the Pixels that name it.
void writePixels(QTextStream& out, const QString& name, const QImage& image) {
    out << "const unsigned char " << name << "Bits[] = {";
    const auto* bits = image.constBits();
    for (qsizetype i = 0; i < image.sizeInBytes(); ++i) {
        out << (i % 24 == 0 ? "\n    " : " ") << unsigned(bits[i]) << ',';
    }
    out << "\n};\n";
}

void writeEntry(QTextStream& out, const QString& name, const QImage& image) {
    out << "{" << image.width() << ", " << image.height() << ", " << int(image.format()) << ", "
        << name << "Bits}";
}

}  // namespace

int main(int argc, char* argv[]) {
    // Painting needs no display; the offscreen platform is enough, also on a build machine.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: k7builtartwork OUTPUT.cpp" << Qt::endl;
        return 2;
    }

    const QImage picture = k7::artwork::startupPicture().toImage();
    const QIcon icon = k7::artwork::programIcon();
    QList<QImage> iconSizes;
    for (const QSize& size : icon.availableSizes()) {
        iconSizes.append(icon.pixmap(size).toImage());
    }

    QFile file(args.at(1));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTextStream(stderr) << "k7builtartwork: cannot write " << args.at(1) << ": "
                            << file.errorString() << Qt::endl;
        return 1;
    }
    QTextStream out(&file);
    out << "// Written by k7builtartwork at build time from the console's artwork.\n"
           "#include \"app/views/built_artwork.h\"\n\n"
           "namespace k7::builtartwork {\n\nnamespace {\n\n";
    writePixels(out, QStringLiteral("picture"), picture);
    for (int i = 0; i < iconSizes.size(); ++i) {
        writePixels(out, QStringLiteral("icon%1").arg(i), iconSizes.at(i));
    }
    out << "\n}  // namespace\n\nextern const Pixels kStartupPicture;\n"
           "const Pixels kStartupPicture = ";
    writeEntry(out, QStringLiteral("picture"), picture);
    out << ";\nextern const Pixels kProgramIcon[];\nconst Pixels kProgramIcon[] = {";
    for (int i = 0; i < iconSizes.size(); ++i) {
        out << (i == 0 ? "" : ", ");
        writeEntry(out, QStringLiteral("icon%1").arg(i), iconSizes.at(i));
    }
    out << "};\nextern const int kProgramIconSizes;\nconst int kProgramIconSizes = "
        << iconSizes.size() << ";\n\n}  // namespace k7::builtartwork\n";
    out.flush();
    if (file.error() != QFileDevice::NoError) {
        QTextStream(stderr) << "k7builtartwork: cannot write " << args.at(1) << ": "
                            << file.errorString() << Qt::endl;
        return 1;
    }
    return 0;
}
