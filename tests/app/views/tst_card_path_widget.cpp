#include "app/views/card_path_widget.h"
#include "forms/fakamain_controls.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QStringList>
#include <QTabWidget>
#include <QTest>
#include <QtMath>

#include <algorithm>
#include <array>

namespace fm = k7::FakamainControls;

namespace {

constexpr int kTwipsPerPixel = 15;

// The cards as the frame draws them, in twips: six in the stacker, six places in the path.
struct Bar {
    QString name;
    int x1, x2, y;
};
const std::array<Bar, 12> kBars = {{
    {fm::LineK711, 1680, 2160, 360},
    {fm::LineK712, 1680, 2160, 600},
    {fm::LineK713, 1680, 2160, 840},
    {fm::LineK714, 1680, 2160, 1080},
    {fm::LineK715, 1680, 2160, 1320},
    {fm::LineK716, 1680, 2160, 1560},
    {fm::LineK717, 2040, 2640, 1560},
    {fm::LineK718, 2625, 3225, 1560},
    {fm::LineK719, 2880, 3480, 1560},
    {fm::LineK720, 3120, 3720, 1560},
    {fm::LineK721, 3360, 3960, 1560},
    {fm::LineK722, 3600, 4200, 1560},
}};

QPalette darkPalette() {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
    palette.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    palette.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

QPalette withInks(QPalette palette, const QColor& windowText, const QColor& highlight) {
    palette.setColor(QPalette::WindowText, windowText);
    palette.setColor(QPalette::Highlight, highlight);
    return palette;
}

// The frame as it stands in the main window: as big, on a tab page.
struct ControlPage {
    QTabWidget tabs;
    k7::CardPathWidget* frame;

    explicit ControlPage(const QPalette& palette) {
        auto* page = new QWidget;
        frame = new k7::CardPathWidget(page);
        frame->setTitle(QStringLiteral("Card Dispenser"));
        frame->setGeometry(8, 8, 4935 / kTwipsPerPixel, 2175 / kTwipsPerPixel);
        tabs.addTab(page, QStringLiteral("Control"));
        tabs.setPalette(palette);
        tabs.resize(360, 200);
        tabs.show();  // which lays out the page
    }

    // Where a point of the frame, in twips, lies in the window, in pixels.
    QPoint pixel(int xTwips, int yTwips) const {
        return frame->mapTo(&tabs, QPoint(xTwips / kTwipsPerPixel, yTwips / kTwipsPerPixel));
    }

    // The window, painted with `scale` device pixels to a pixel.
    QImage paint(qreal scale) {
        QImage window(tabs.size() * scale, QImage::Format_ARGB32_Premultiplied);
        window.setDevicePixelRatio(scale);
        window.fill(Qt::transparent);
        tabs.render(&window);
        return window;
    }
};

// The colour of the window pixel at `at`: that of the device pixel at its centre, which lies
// wholly within it at any scale up to 2.
QColor pixelAt(const QImage& image, QPoint at) {
    const qreal scale = image.devicePixelRatio();
    return image.pixelColor(qFloor((at.x() + 0.5) * scale), qFloor((at.y() + 0.5) * scale));
}

// What is wrong, if anything, with the bar drawn in `ink` across the column at window x, from
// window row `top` to just before row `bottom`: every device pixel the bar covers whole must
// hold `ink`, every device pixel in the row above and below that it does not touch must show
// the background, and where the bar's edge cuts a device pixel (at fractional scales) that
// pixel is one or the other, never a blend.
QString sharpBarProblem(const QImage& image, const QImage& background, int x, int top, int bottom,
                        const QColor& ink) {
    const qreal scale = image.devicePixelRatio();
    const int column = qFloor((x + 0.5) * scale);
    for (int device = qFloor((top - 1) * scale); device < qCeil((bottom + 1) * scale); ++device) {
        const QColor seen = image.pixelColor(column, device);
        const QColor behind = background.pixelColor(column, device);
        const bool within = device >= top * scale && device + 1 <= bottom * scale;
        const bool clear = device + 1 <= top * scale || device >= bottom * scale;
        const bool right = within  ? seen == ink
                           : clear ? seen == behind
                                   : seen == ink || seen == behind;
        if (!right) {
            return QStringLiteral("device pixel %1,%2 is %3")
                .arg(column)
                .arg(device)
                .arg(seen.name());
        }
    }
    return QString();
}

}  // namespace

class CardPathWidgetTest : public QObject {
    Q_OBJECT

private slots:
    void linesStandOutFromTheFrame_data();
    void linesStandOutFromTheFrame();
    void drawsExactlyTheShownCards_data();
    void drawsExactlyTheShownCards();
    void describesWhereTheCardIs_data();
    void describesWhereTheCardIs();
};

void CardPathWidgetTest::linesStandOutFromTheFrame_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("keepsHighlight");
    QTest::addColumn<bool>("keepsText");
    const QPalette light = QApplication::palette();
    const QPalette dark = darkPalette();
    QTest::newRow("light theme") << light << false << true;
    QTest::newRow("dark theme") << dark << false << true;
    QTest::newRow("light theme, deep highlight")
        << withInks(light, Qt::black, QColor(0x1f, 0x5f, 0xa8)) << true << true;
    QTest::newRow("light theme, faint text and pale highlight")
        << withInks(light, QColor(0xb0, 0xb0, 0xb0), QColor(0xa8, 0xd0, 0xf0)) << false << false;
    QTest::newRow("dark theme, dim text and deep highlight")
        << withInks(dark, QColor(0x50, 0x50, 0x50), QColor(0x1c, 0x3a, 0x66)) << false << false;
    QTest::newRow("text and highlight the colour of the window")
        << withInks(light, light.color(QPalette::Window), light.color(QPalette::Window)) << false
        << false;
}

void CardPathWidgetTest::linesStandOutFromTheFrame() {
    QFETCH(QPalette, palette);
    QFETCH(bool, keepsHighlight);
    QFETCH(bool, keepsText);
    const QColor window = palette.color(QPalette::Window);
    const QColor card = k7::CardPathWidget::cardColour(palette);
    const QColor outline = k7::CardPathWidget::outlineColour(palette);
    QVERIFY2(k7::CardPathWidget::contrastRatio(card, window) >= k7::CardPathWidget::kAimedContrast,
             qPrintable(card.name()));
    QVERIFY2(
        k7::CardPathWidget::contrastRatio(outline, window) >= k7::CardPathWidget::kAimedContrast,
        qPrintable(outline.name()));
    // The theme's own colours are used whenever they are clear enough.
    QCOMPARE(card == palette.color(QPalette::Highlight), keepsHighlight);
    QCOMPARE(outline == palette.color(QPalette::WindowText), keepsText);
}

void CardPathWidgetTest::drawsExactlyTheShownCards_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QStringList>("shown");
    const QPalette light = QApplication::palette();
    const QPalette dark = darkPalette();
    QTest::newRow("full stacker, light") << light << 1.0 << QStringList() << QStringList();
    QTest::newRow("card at sensor 2, dark")
        << dark << 1.0 << QStringList{fm::LineK711, fm::LineK712} << QStringList{fm::LineK719};
    QTest::newRow("last card leaving the stacker, light, doubled screen")
        << light << 2.0 << QStringList{fm::LineK711, fm::LineK712, fm::LineK713,
                                       fm::LineK714, fm::LineK715, fm::LineK716}
        << QStringList{fm::LineK717};
    QTest::newRow("card out of the exit, dark, doubled screen")
        << dark << 2.0 << QStringList{fm::LineK713, fm::LineK716} << QStringList{fm::LineK722};
    QTest::newRow("card across sensors 3 and 2, light, screen at 150 %")
        << light << 1.5 << QStringList{fm::LineK711} << QStringList{fm::LineK718};
}

void CardPathWidgetTest::drawsExactlyTheShownCards() {
    QFETCH(QPalette, palette);
    QFETCH(qreal, scale);
    QFETCH(QStringList, hidden);
    QFETCH(QStringList, shown);

    // What the frame looks like behind the cards.
    ControlPage empty(palette);
    for (const Bar& bar : kBars) {
        empty.frame->setLineVisible(bar.name, false);
    }
    const QImage background = empty.paint(scale);

    ControlPage page(palette);
    k7::CardPathWidget* frame = page.frame;
    for (const QString& name : hidden) {
        frame->setLineVisible(name, false);
    }
    for (const QString& name : shown) {
        frame->setLineVisible(name, true);
    }
    const QImage image = page.paint(scale);

    // Each bar is looked at in its middle, where a neighbour in the path may lie over it.
    const QColor card = k7::CardPathWidget::cardColour(palette);
    const auto coveredByAShownBar = [&](int x, int y) {
        return std::any_of(kBars.begin(), kBars.end(), [&](const Bar& bar) {
            return frame->isLineVisible(bar.name) && bar.y == y && bar.x1 <= x && x <= bar.x2;
        });
    };
    for (const Bar& bar : kBars) {
        const int middle = (bar.x1 + bar.x2) / 2;
        const QPoint at = page.pixel(middle, bar.y);
        const QString where = QStringLiteral("%1 at %2,%3: ").arg(bar.name).arg(at.x()).arg(at.y());
        if (!coveredByAShownBar(middle, bar.y)) {
            QVERIFY2(pixelAt(image, at) == pixelAt(background, at), qPrintable(where));
            continue;
        }
        // A solid one-pixel line with sharp edges, standing out from what lies behind.
        const QString problem =
            sharpBarProblem(image, background, at.x(), at.y(), at.y() + 1, card);
        QVERIFY2(problem.isEmpty(), qPrintable(where + problem));
        const double contrast = k7::CardPathWidget::contrastRatio(card, pixelAt(background, at));
        QVERIFY2(contrast >= 3.0, qPrintable(where + QString::number(contrast)));
    }

    // Shown bars end where they always did: their first and last pixels are drawn, the ones
    // beyond are not, unless another bar lies there.
    for (const Bar& bar : kBars) {
        if (!frame->isLineVisible(bar.name)) {
            continue;
        }
        for (const int end : {bar.x1, bar.x2}) {
            QVERIFY2(pixelAt(image, page.pixel(end, bar.y)) == card, qPrintable(bar.name));
        }
        for (const int beyond : {bar.x1 - kTwipsPerPixel, bar.x2 + kTwipsPerPixel}) {
            const QPoint at = page.pixel(beyond, bar.y);
            QVERIFY2(
                coveredByAShownBar(beyond, bar.y) || pixelAt(image, at) == pixelAt(background, at),
                qPrintable(bar.name));
        }
    }

    // The outline stays a single sharp line: the floor of the path, at 1920 twips.
    const QPoint floor = page.pixel(3000, 1920);
    const QString problem = sharpBarProblem(image, background, floor.x(), floor.y(), floor.y() + 1,
                                            k7::CardPathWidget::outlineColour(palette));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void CardPathWidgetTest::describesWhereTheCardIs_data() {
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("description");
    QTest::newRow("at start") << QStringList() << QStringList()
                              << "Stacker: upper cards shown, lower cards shown. Card path: "
                                 "no card.";
    QTest::newRow("card at sensor 1, stacker partly emptied")
        << QStringList{fm::LineK711, fm::LineK714} << QStringList{fm::LineK721}
        << "Stacker: upper cards partly shown, lower cards partly shown. Card path: card at "
           "sensor 1, up to the exit.";
    QTest::newRow("last card across the stacker wall")
        << QStringList{fm::LineK711, fm::LineK712, fm::LineK713,
                       fm::LineK714, fm::LineK715, fm::LineK716}
        << QStringList{fm::LineK717}
        << "Stacker: upper cards hidden, lower cards hidden. Card path: card across the "
           "stacker wall, up to sensor 3.";
    QTest::newRow("two places shown at once")
        << QStringList{fm::LineK711, fm::LineK712, fm::LineK713}
        << QStringList{fm::LineK718, fm::LineK722}
        << "Stacker: upper cards hidden, lower cards shown. Card path: card across sensors 3 "
           "and 2; card out of the exit.";
    QTest::newRow("names that are not lines change nothing")
        << QStringList{fm::LabelK717, "LineK7"} << QStringList{"LineK725", fm::Frame09}
        << "Stacker: upper cards shown, lower cards shown. Card path: no card.";
}

void CardPathWidgetTest::describesWhereTheCardIs() {
    QFETCH(QStringList, hidden);
    QFETCH(QStringList, shown);
    QFETCH(QString, description);
    k7::CardPathWidget frame;
    for (const QString& name : hidden) {
        frame.setLineVisible(name, false);
    }
    for (const QString& name : shown) {
        frame.setLineVisible(name, true);
    }
    QCOMPARE(frame.describe(), description);
    QCOMPARE(frame.accessibleDescription(), description);
}

QTEST_MAIN(CardPathWidgetTest)
#include "tst_card_path_widget.moc"
