// Writes the program icon as a Windows .ico file for the program's resources, the Start menu and
// the installer, painted by the same artwork function as the icon the running program shows.
// Each size is painted on its own, not scaled: the small ones stay sharp. Sizes up to 64 are
// stored as 32-bit bitmaps with their mask, the 256 one as PNG, as Windows' own icons are.
//   k7iconico OUTPUT.ico
#include "app/views/artwork.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QTextStream>
#include <QtEndian>

namespace {

void put16(QByteArray& out, quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

QImage paintIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    k7::artwork::paintProgramIcon(p, QRectF(0, 0, size, size));
    p.end();
    return image;
}

// A bitmap entry: the header (its height counts the colour rows and the mask's), the colour rows
// bottom up in BGRA, then the mask, one bit a pixel, rows padded to four bytes.
QByteArray bitmapEntry(const QImage& image) {
    const int size = image.width();
    QByteArray out;
    put32(out, 40);
    put32(out, quint32(size));
    put32(out, quint32(size * 2));
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    const int maskStride = ((size + 31) / 32) * 4;
    put32(out, quint32(size * size * 4 + maskStride * size));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            put32(out, line[x]);  // ARGB32 in memory order is B, G, R, A
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < size; ++x) {
            if (qAlpha(line[x]) == 0) {
                row[x / 8] = char(row.at(x / 8) | (0x80 >> (x % 8)));
            }
        }
        out.append(row);
    }
    return out;
}

QByteArray pngEntry(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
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
        QTextStream(stderr) << "usage: k7iconico OUTPUT.ico" << Qt::endl;
        return 2;
    }

    const QList<int> sizes = {16, 20, 24, 32, 40, 48, 64, 256};
    QList<QByteArray> entries;
    for (int size : sizes) {
        const QImage image = paintIcon(size);
        entries.append(size < 256 ? bitmapEntry(image) : pngEntry(image));
    }

    // The directory: its header, one record a size, then the entries' bytes in that order.
    QByteArray ico;
    put16(ico, 0);
    put16(ico, 1);
    put16(ico, quint16(sizes.size()));
    quint32 offset = quint32(6 + 16 * sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const int size = sizes.at(i);
        ico.append(char(size >= 256 ? 0 : size));  // 0 stands for 256
        ico.append(char(size >= 256 ? 0 : size));
        ico.append('\0');  // no palette
        ico.append('\0');
        put16(ico, 1);   // colour planes
        put16(ico, 32);  // bits a pixel
        put32(ico, quint32(entries.at(i).size()));
        put32(ico, offset);
        offset += quint32(entries.at(i).size());
    }
    for (const QByteArray& entry : entries) {
        ico.append(entry);
    }

    QSaveFile file(args.at(1));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(ico) != ico.size() ||
        !file.commit()) {
        QTextStream(stderr) << "k7iconico: cannot write " << args.at(1) << Qt::endl;
        return 1;
    }
    return 0;
}
