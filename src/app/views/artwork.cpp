/*
 * Paints the program's pictures in code, from shapes placed as fractions of a box, so they can be
 * drawn at different sizes. The dispenser drawing is shared: the startup picture places it on a
 * backdrop beside text, and paintProgramIcon puts it alone into whatever painter it is given,
 * which programIcon uses for a set of pixmap sizes. The exit picture is a separate drawing that
 * shares only the palette. Shapes are painted from back to front, so the order of the calls
 * decides what covers what. Pixmaps need a running QGuiApplication.
 */
#include "app/views/artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace k7::artwork {

namespace {

// The palette shared by the drawings below; shades of the housing and cards are derived from it
// with lighter() and darker(), so changing one colour here shifts its shades too.
const QColor kInk(0x22, 0x2b, 0x36);
const QColor kBodyLight(0xe9, 0xed, 0xf1);
const QColor kBodyDark(0xb4, 0xbd, 0xc7);
const QColor kAccent(0x1f, 0x6f, 0xb2);
const QColor kCard(0xf6, 0xc3, 0x4a);

// The dispenser in a box of the given size at the origin, seen a little from above and to the
// left: a rounded housing, a stacker window showing the cards, the mouth with a card in it.
void drawDispenser(QPainter& p, const QRectF& box, bool withCard) {
    const qreal w = box.width();
    const qreal h = box.height();
    // Paired with the restore() at the end, so the caller gets its origin, pen, brush and font
    // back unchanged. After the translate, coordinates run from 0 to w and 0 to h.
    p.save();
    p.translate(box.topLeft());

    // Shadow on the bench.
    QRadialGradient shadow(QPointF(w * 0.5, h * 0.93), w * 0.5);
    shadow.setColorAt(0, QColor(0, 0, 0, 70));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(QPointF(w * 0.5, h * 0.93), w * 0.48, h * 0.06);

    // Top face.
    QPainterPath top;
    top.moveTo(w * 0.10, h * 0.22);
    top.lineTo(w * 0.22, h * 0.08);
    top.lineTo(w * 0.92, h * 0.08);
    top.lineTo(w * 0.80, h * 0.22);
    top.closeSubpath();
    // Outlines grow with the picture but never go below one unit: a width of 300 gives 1.5, a
    // width of 48 gives 1. This pen stays in force for the side, the front and the stacker window.
    p.setPen(QPen(kInk, qMax(1.0, w / 200)));
    p.setBrush(kBodyLight.lighter(104));
    p.drawPath(top);

    // Side face.
    QPainterPath side;
    // The first two points repeat the top face's right edge, and x = 0.80 is also the right edge
    // of the front, so the three faces meet without gaps. Moving one corner means moving it in
    // each face that shares it.
    side.moveTo(w * 0.80, h * 0.22);
    side.lineTo(w * 0.92, h * 0.08);
    side.lineTo(w * 0.92, h * 0.74);
    side.lineTo(w * 0.80, h * 0.88);
    side.closeSubpath();
    p.setBrush(kBodyDark);
    p.drawPath(side);

    // Front face.
    const QRectF front(w * 0.10, h * 0.22, w * 0.70, h * 0.66);
    QLinearGradient face(front.topLeft(), front.bottomLeft());
    face.setColorAt(0, kBodyLight);
    face.setColorAt(1, kBodyDark.lighter(115));
    p.setBrush(face);
    p.drawRect(front);

    // Stacker window with the cards standing in it.
    const QRectF stacker(w * 0.16, h * 0.29, w * 0.24, h * 0.42);
    p.setBrush(QColor(0x3a, 0x46, 0x55));
    p.drawRoundedRect(stacker, w * 0.01, w * 0.01);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 7; ++i) {
        // Cards are 0.022 h thick and 0.05 h apart. The seventh starts at 0.04 + 6 * 0.05 = 0.34 h
        // below the window's top and ends at 0.362 h, inside its height of 0.42 h.
        const QRectF card(stacker.left() + w * 0.02, stacker.top() + h * (0.04 + i * 0.05),
                          stacker.width() - w * 0.04, h * 0.022);
        p.setBrush(i % 2 == 0 ? kCard : kCard.darker(112));
        p.drawRect(card);
    }

    // Status lamps and the badge.
    p.setBrush(QColor(0x3c, 0xb3, 0x71));
    p.drawEllipse(QPointF(w * 0.47, h * 0.32), w * 0.014, w * 0.014);
    p.setBrush(QColor(0xe0, 0x9b, 0x2d));
    p.drawEllipse(QPointF(w * 0.52, h * 0.32), w * 0.014, w * 0.014);
    p.setBrush(kAccent);
    p.drawRoundedRect(QRectF(w * 0.58, h * 0.28, w * 0.17, h * 0.08), w * 0.01, w * 0.01);
    // The lettering is 0.055 of the height, about 7 pixels in a 120 by 120 box but only 3 at 48,
    // where it could not be read; smaller pictures keep the plain badge.
    if (w >= 120) {
        QFont badge(QStringLiteral("DejaVu Sans"));
        badge.setBold(true);
        badge.setPixelSize(qRound(h * 0.055));
        p.setFont(badge);
        p.setPen(Qt::white);
        p.drawText(QRectF(w * 0.58, h * 0.28, w * 0.17, h * 0.08), Qt::AlignCenter,
                   QStringLiteral("K7"));
    }

    // The mouth, low on the front, with a card halfway out.
    p.setPen(QPen(kInk, qMax(1.0, w / 200)));
    const QRectF mouth(w * 0.46, h * 0.60, w * 0.29, h * 0.06);
    p.setBrush(QColor(0x16, 0x1c, 0x24));
    p.drawRoundedRect(mouth, w * 0.01, w * 0.01);
    if (withCard) {
        QPainterPath card;
        // The card starts on the mouth's centre line, at 0.63 h, so it seems to come from inside.
        // Its top edge runs from 0.48 w to 0.73 w and its bottom edge from 0.40 w to 0.65 w: the
        // same width, shifted left to suit the slant of the view.
        card.moveTo(mouth.left() + w * 0.02, mouth.center().y());
        card.lineTo(mouth.right() - w * 0.02, mouth.center().y());
        card.lineTo(mouth.right() - w * 0.10, h * 0.80);
        card.lineTo(mouth.left() - w * 0.06, h * 0.80);
        card.closeSubpath();
        QLinearGradient cardFill(card.boundingRect().topLeft(), card.boundingRect().bottomLeft());
        cardFill.setColorAt(0, kCard.darker(110));
        cardFill.setColorAt(1, kCard.lighter(110));
        p.setBrush(cardFill);
        p.drawPath(card);
        // The magnetic stripe.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x4a, 0x3b, 0x1c));
        QPainterPath stripe;
        // The stripe follows the card's slant and has to stay within it. At 0.70 h the card spans
        // about 0.447 w to 0.697 w, and the stripe 0.465 w to 0.695 w; changing the card's corners
        // means recomputing these.
        stripe.moveTo(mouth.left() + w * 0.005, h * 0.70);
        stripe.lineTo(mouth.right() - w * 0.055, h * 0.70);
        stripe.lineTo(mouth.right() - w * 0.063, h * 0.72);
        stripe.lineTo(mouth.left() - w * 0.003, h * 0.72);
        stripe.closeSubpath();
        p.drawPath(stripe);
    }
    p.restore();
}

}  // namespace

QPixmap startupPicture() {
    // A new pixmap's contents are undefined; the gradient below covers every pixel, so no separate
    // fill is needed.
    QPixmap pixmap(576, 410);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, 410);
    sky.setColorAt(0, QColor(0x0f, 0x2a, 0x47));
    sky.setColorAt(1, QColor(0x2f, 0x6d, 0xa3));
    p.fillRect(pixmap.rect(), sky);

    // A faint grid, like a bench mat.
    p.setPen(QPen(QColor(255, 255, 255, 22), 1));
    // The width is 24 * 24, so the last vertical line is at 552 and none falls on the right edge.
    for (int x = 0; x < 576; x += 24) {
        p.drawLine(x, 0, x, 410);
    }
    for (int y = 0; y < 410; y += 24) {
        p.drawLine(0, y, 576, y);
    }

    // The housing's right edge lands at 40 + 0.92 * 300 = 316, which leaves a gap before the text
    // column at 330.
    drawDispenser(p, QRectF(40, 60, 300, 300), true);

    QFont title(QStringLiteral("DejaVu Sans"));
    title.setBold(true);
    // Sizes are in pixels, not points, so the text keeps its proportion to the fixed rectangles
    // whatever the screen's resolution.
    title.setPixelSize(40);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(330, 120, 236, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("K7"));
    QFont subtitle(QStringLiteral("DejaVu Sans"));
    subtitle.setPixelSize(20);
    p.setFont(subtitle);
    p.drawText(QRectF(330, 170, 236, 60), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Card Dispenser\nTest Console"));
    p.setPen(QColor(255, 255, 255, 170));
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(13);
    p.setFont(small);
    p.drawText(QRectF(330, 250, 236, 60), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Dispense, capture, status and endurance tests over a serial line"));
    return pixmap;
}

QPixmap exitPicture(int size) {
    QPixmap pixmap(size, size);
    // Without this fill, the area around the door would hold undefined pixels instead of showing
    // the background through.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const qreal line = qMax(1.0, s / 16);

    // Door frame.
    p.setPen(QPen(kInk, line));
    p.setBrush(QColor(0xd9, 0xdf, 0xe6));
    p.drawRect(QRectF(s * 0.12, s * 0.08, s * 0.46, s * 0.84));
    // The door swung open.
    QPainterPath door;
    // The hinge side coincides with the frame's left edge. The free edge at 0.38 ends at 0.96,
    // below the frame's 0.92, which makes the door seem to open towards the viewer.
    door.moveTo(s * 0.12, s * 0.08);
    door.lineTo(s * 0.38, s * 0.18);
    door.lineTo(s * 0.38, s * 1.0 - s * 0.04);
    door.lineTo(s * 0.12, s * 0.92);
    door.closeSubpath();
    p.setBrush(QColor(0x8a, 0x5a, 0x2b));
    p.drawPath(door);
    p.setBrush(kCard);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(s * 0.33, s * 0.54), s * 0.03, s * 0.03);

    // Arrow leaving to the right.
    p.setPen(
        QPen(QColor(0xc0, 0x39, 0x2b), line * 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The three strokes share the tip at 0.92. From size 16 up, the pen is a tenth of the size
    // wide, so its round cap reaches 0.97 and is not clipped.
    p.drawLine(QPointF(s * 0.50, s * 0.50), QPointF(s * 0.92, s * 0.50));
    p.drawLine(QPointF(s * 0.78, s * 0.36), QPointF(s * 0.92, s * 0.50));
    p.drawLine(QPointF(s * 0.78, s * 0.64), QPointF(s * 0.92, s * 0.50));
    return pixmap;
}

void paintProgramIcon(QPainter& p, const QRectF& box) {
    // Set outside the save and restore in drawDispenser, so antialiasing stays on in the caller's
    // painter.
    p.setRenderHint(QPainter::Antialiasing);
    drawDispenser(p, box, true);
}

QIcon programIcon() {
    QIcon icon;
    // Each size is painted afresh rather than scaled from one bitmap, which keeps the minimum
    // outline width at the small ones.
    for (int size : {16, 24, 32, 48, kProgramIconSize}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        paintProgramIcon(p, QRectF(0, 0, size, size));
        // Ends the painting before the icon takes the pixmap, which should not be copied while a
        // painter is active on it.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace k7::artwork
