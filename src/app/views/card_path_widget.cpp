#include "app/views/card_path_widget.h"

#include "forms/fakamain_controls.h"

#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QStringList>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>

namespace k7 {

namespace {

enum class Ink { Outline, Card };

struct Segment {
    QString name;
    int x1, y1, x2, y2;  // twips from the frame's top-left corner
    Ink ink;
};

// The outline, the sensor ticks, the six stacker cards and the six card places in the path.
const std::array<Segment, 24>& segments() {
    static const std::array<Segment, 24> table = {{
        {FakamainControls::LineK71, 1560, 240, 1560, 1920, Ink::Outline},
        {FakamainControls::LineK72, 1560, 1920, 3360, 1920, Ink::Outline},
        {FakamainControls::LineK73, 1560, 240, 2280, 240, Ink::Outline},
        {FakamainControls::LineK74, 2280, 240, 2280, 1440, Ink::Outline},
        {FakamainControls::LineK75, 2280, 1440, 3360, 1440, Ink::Outline},
        {FakamainControls::LineK76, 2640, 1440, 2640, 840, Ink::Outline},
        {FakamainControls::LineK77, 3120, 1440, 3120, 1080, Ink::Outline},
        {FakamainControls::LineK78, 3720, 1440, 3720, 1320, Ink::Outline},
        {FakamainControls::LineK79, 3960, 1440, 3960, 1920, Ink::Outline},
        {FakamainControls::LineK710, 1560, 960, 1440, 960, Ink::Outline},
        {FakamainControls::LineK711, 1680, 360, 2160, 360, Ink::Card},
        {FakamainControls::LineK712, 1680, 600, 2160, 600, Ink::Card},
        {FakamainControls::LineK713, 1680, 840, 2160, 840, Ink::Card},
        {FakamainControls::LineK714, 1680, 1080, 2160, 1080, Ink::Card},
        {FakamainControls::LineK715, 1680, 1320, 2160, 1320, Ink::Card},
        {FakamainControls::LineK716, 1680, 1560, 2160, 1560, Ink::Card},
        {FakamainControls::LineK717, 2040, 1560, 2640, 1560, Ink::Card},
        {FakamainControls::LineK718, 2625, 1560, 3225, 1560, Ink::Card},
        {FakamainControls::LineK719, 2880, 1560, 3480, 1560, Ink::Card},
        {FakamainControls::LineK720, 3120, 1560, 3720, 1560, Ink::Card},
        {FakamainControls::LineK721, 3360, 1560, 3960, 1560, Ink::Card},
        {FakamainControls::LineK722, 3600, 1560, 4200, 1560, Ink::Card},
        {FakamainControls::LineK723, 3360, 1440, 3960, 1440, Ink::Outline},
        {FakamainControls::LineK724, 3360, 1920, 3960, 1920, Ink::Outline},
    }};
    return table;
}

constexpr int kTwipsPerPixel = 15;
constexpr double kHalfPixel = kTwipsPerPixel / 2.0;

// Every line of the drawing, card or outline, is one pixel wide; the cards stand out by their
// colour.
constexpr int kOutlinePixels = 1;
constexpr int kCardPixels = 1;

double relativeLuminance(const QColor& colour) {
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

// `ink` itself when it already stands out from `background`; otherwise `ink` blended towards
// black or white, whichever stands out more, just far enough. One of black and white reaches
// at least 4.58:1 against any background, so the blend always gets there.
static_assert(CardPathWidget::kAimedContrast <= 4.58);
QColor readableOn(QColor ink, const QColor& background) {
    ink = ink.toRgb();
    ink.setAlpha(255);
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    const QColor& extreme = CardPathWidget::contrastRatio(black, background) >=
                                    CardPathWidget::contrastRatio(white, background)
                                ? black
                                : white;
    // Blended in whole 8-bit steps, so that the contrast is that of the colour painted.
    constexpr int kSteps = 20;
    for (int step = 0; step < kSteps; ++step) {
        const auto blend = [step](int from, int to) {
            return from + qRound(static_cast<double>((to - from) * step) / kSteps);
        };
        const QColor blended(blend(ink.red(), extreme.red()), blend(ink.green(), extreme.green()),
                             blend(ink.blue(), extreme.blue()));
        if (CardPathWidget::contrastRatio(blended, background) >= CardPathWidget::kAimedContrast) {
            return blended;
        }
    }
    return extreme;
}

// Where each card place in the path lies, for the accessible text.
const std::array<std::pair<QString, const char*>, 6>& pathPlaces() {
    static const std::array<std::pair<QString, const char*>, 6> places = {{
        {FakamainControls::LineK717, "card across the stacker wall, up to sensor 3"},
        {FakamainControls::LineK718, "card across sensors 3 and 2"},
        {FakamainControls::LineK719, "card at sensor 2"},
        {FakamainControls::LineK720, "card between sensor 2 and sensor 1"},
        {FakamainControls::LineK721, "card at sensor 1, up to the exit"},
        {FakamainControls::LineK722, "card out of the exit"},
    }};
    return places;
}

}  // namespace

CardPathWidget::CardPathWidget(QWidget* parent) : QGroupBox(parent) {
    for (const Segment& segment : segments()) {
        // At load the stacker is full and the path is empty.
        const bool inPath =
            std::any_of(pathPlaces().begin(), pathPlaces().end(),
                        [&](const auto& place) { return segment.name == place.first; });
        visible_.insert(segment.name, !inPath);
    }
    setAccessibleName(QStringLiteral("Card Dispenser"));
    updateDescription();
}

bool CardPathWidget::isLineName(const QString& name) {
    return std::any_of(segments().begin(), segments().end(),
                       [&](const Segment& segment) { return name == segment.name; });
}

void CardPathWidget::setLineVisible(const QString& name, bool visible) {
    const auto found = visible_.find(name);
    if (found == visible_.end() || *found == visible) {
        return;
    }
    *found = visible;
    updateDescription();
    update();
}

QString CardPathWidget::describe() const {
    const auto shown = [this](std::initializer_list<QString> names) {
        int count = 0;
        for (const QString& name : names) {
            count += isLineVisible(name) ? 1 : 0;
        }
        return count;
    };
    const auto group = [](const char* which, int count) {
        return QStringLiteral("%1 cards %2")
            .arg(QLatin1String(which), count == 3   ? QStringLiteral("shown")
                                       : count == 0 ? QStringLiteral("hidden")
                                                    : QStringLiteral("partly shown"));
    };
    QStringList places;
    for (const auto& [name, words] : pathPlaces()) {
        if (isLineVisible(name)) {
            places.append(QLatin1String(words));
        }
    }
    return QStringLiteral("Stacker: %1, %2. Card path: %3.")
        .arg(group("upper", shown({FakamainControls::LineK711, FakamainControls::LineK712,
                                   FakamainControls::LineK713})),
             group("lower", shown({FakamainControls::LineK714, FakamainControls::LineK715,
                                   FakamainControls::LineK716})),
             places.isEmpty() ? QStringLiteral("no card") : places.join(QStringLiteral("; ")));
}

void CardPathWidget::updateDescription() {
    setAccessibleDescription(describe());
}

double CardPathWidget::contrastRatio(const QColor& first, const QColor& second) {
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor CardPathWidget::outlineColour(const QPalette& palette) {
    return readableOn(palette.color(QPalette::WindowText), palette.color(QPalette::Window));
}

QColor CardPathWidget::cardColour(const QPalette& palette) {
    return readableOn(palette.color(QPalette::Highlight), palette.color(QPalette::Window));
}

void CardPathWidget::paintEvent(QPaintEvent* event) {
    QGroupBox::paintEvent(event);
    QPainter painter(this);
    // Every line is horizontal or vertical and lies on whole pixels: without antialiasing it
    // fills whole device pixels at any scale instead of smearing over two rows.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Cosmetic pens are as wide in device pixels as they are told, so a one-pixel line takes
    // as many device pixels as one pixel of the window holds (two on a doubled screen).
    const QTransform toDevice = painter.deviceTransform();
    const double devicePixelsPerPixel = std::hypot(toDevice.m11(), toDevice.m12());
    // Work in twips, and draw through the centres of the pixels the lines lie on.
    painter.scale(1.0 / kTwipsPerPixel, 1.0 / kTwipsPerPixel);
    painter.translate(kHalfPixel, kHalfPixel);

    const auto penFor = [devicePixelsPerPixel](const QColor& colour, int pixels) {
        QPen pen(colour, pixels * devicePixelsPerPixel, Qt::SolidLine, Qt::FlatCap);
        pen.setCosmetic(true);
        return pen;
    };
    const QPen outline = penFor(outlineColour(palette()), kOutlinePixels);
    const QPen card = penFor(cardColour(palette()), kCardPixels);
    for (const Segment& segment : segments()) {
        if (!isLineVisible(segment.name)) {
            continue;
        }
        // A line covers its first and last pixels whole: half a pixel more at each end.
        QLineF line(segment.x1, segment.y1, segment.x2, segment.y2);
        const QPointF overhang = (line.p2() - line.p1()) * (kHalfPixel / line.length());
        line.setPoints(line.p1() - overhang, line.p2() + overhang);
        painter.setPen(segment.ink == Ink::Outline ? outline : card);
        painter.drawLine(line);
    }
}

}  // namespace k7
