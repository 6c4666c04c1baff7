#include "app/card_path_widget.h"

#include <QPainter>
#include <QStringList>

#include <array>

namespace k7 {

namespace {

enum class Ink { Outline, Card };

struct Segment {
    const char* name;
    int x1, y1, x2, y2;  // twips from the frame's top-left corner
    Ink ink;
};

// The outline, the sensor ticks, the six stacker cards and the six card places in the path.
constexpr std::array<Segment, 24> kSegments = {{
    {"LineK71", 1560, 240, 1560, 1920, Ink::Outline},
    {"LineK72", 1560, 1920, 3360, 1920, Ink::Outline},
    {"LineK73", 1560, 240, 2280, 240, Ink::Outline},
    {"LineK74", 2280, 240, 2280, 1440, Ink::Outline},
    {"LineK75", 2280, 1440, 3360, 1440, Ink::Outline},
    {"LineK76", 2640, 1440, 2640, 840, Ink::Outline},
    {"LineK77", 3120, 1440, 3120, 1080, Ink::Outline},
    {"LineK78", 3720, 1440, 3720, 1320, Ink::Outline},
    {"LineK79", 3960, 1440, 3960, 1920, Ink::Outline},
    {"LineK710", 1560, 960, 1440, 960, Ink::Outline},
    {"LineK711", 1680, 360, 2160, 360, Ink::Card},
    {"LineK712", 1680, 600, 2160, 600, Ink::Card},
    {"LineK713", 1680, 840, 2160, 840, Ink::Card},
    {"LineK714", 1680, 1080, 2160, 1080, Ink::Card},
    {"LineK715", 1680, 1320, 2160, 1320, Ink::Card},
    {"LineK716", 1680, 1560, 2160, 1560, Ink::Card},
    {"LineK717", 2040, 1560, 2640, 1560, Ink::Card},
    {"LineK718", 2625, 1560, 3225, 1560, Ink::Card},
    {"LineK719", 2880, 1560, 3480, 1560, Ink::Card},
    {"LineK720", 3120, 1560, 3720, 1560, Ink::Card},
    {"LineK721", 3360, 1560, 3960, 1560, Ink::Card},
    {"LineK722", 3600, 1560, 4200, 1560, Ink::Card},
    {"LineK723", 3360, 1440, 3960, 1440, Ink::Outline},
    {"LineK724", 3360, 1920, 3960, 1920, Ink::Outline},
}};

constexpr int kTwipsPerPixel = 15;

// Where each card place in the path lies, for the accessible text.
const std::array<std::pair<const char*, const char*>, 6> kPathPlaces = {{
    {"LineK717", "card across the stacker wall, up to sensor 3"},
    {"LineK718", "card across sensors 3 and 2"},
    {"LineK719", "card at sensor 2"},
    {"LineK720", "card between sensor 2 and sensor 1"},
    {"LineK721", "card at sensor 1, up to the exit"},
    {"LineK722", "card out of the exit"},
}};

}  // namespace

CardPathWidget::CardPathWidget(QWidget* parent) : QGroupBox(parent) {
    for (const Segment& segment : kSegments) {
        // At load the stacker is full and the path is empty.
        const QString name = QString::fromLatin1(segment.name);
        const bool inPath = std::any_of(kPathPlaces.begin(), kPathPlaces.end(),
                                        [&](const auto& place) { return name == place.first; });
        visible_.insert(name, !inPath);
    }
    setAccessibleName(QStringLiteral("Card Dispenser"));
    updateDescription();
}

bool CardPathWidget::isLineName(const QString& name) {
    return std::any_of(kSegments.begin(), kSegments.end(),
                       [&](const Segment& segment) { return name == QLatin1String(segment.name); });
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
    const auto shown = [this](std::initializer_list<const char*> names) {
        int count = 0;
        for (const char* name : names) {
            count += isLineVisible(QString::fromLatin1(name)) ? 1 : 0;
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
    for (const auto& [name, words] : kPathPlaces) {
        if (isLineVisible(QString::fromLatin1(name))) {
            places.append(QLatin1String(words));
        }
    }
    return QStringLiteral("Stacker: %1, %2. Card path: %3.")
        .arg(group("upper", shown({"LineK711", "LineK712", "LineK713"})),
             group("lower", shown({"LineK714", "LineK715", "LineK716"})),
             places.isEmpty() ? QStringLiteral("no card") : places.join(QStringLiteral("; ")));
}

void CardPathWidget::updateDescription() {
    setAccessibleDescription(describe());
}

void CardPathWidget::paintEvent(QPaintEvent* event) {
    QGroupBox::paintEvent(event);
    QPainter painter(this);
    const QPen outline(palette().color(QPalette::WindowText), 1);
    const QPen card(palette().color(QPalette::Base), 1);
    for (const Segment& segment : kSegments) {
        if (!isLineVisible(QString::fromLatin1(segment.name))) {
            continue;
        }
        painter.setPen(segment.ink == Ink::Outline ? outline : card);
        painter.drawLine(segment.x1 / kTwipsPerPixel, segment.y1 / kTwipsPerPixel,
                         segment.x2 / kTwipsPerPixel, segment.y2 / kTwipsPerPixel);
    }
}

}  // namespace k7
