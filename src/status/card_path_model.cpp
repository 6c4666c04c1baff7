#include "status/card_path_model.h"

#include "forms/fakamain_controls.h"
#include "forms/form.h"

namespace k7 {

const QStringList& CardPathModel::upperCards() {
    static const QStringList lines = {FakamainControls::LineK711, FakamainControls::LineK712,
                                      FakamainControls::LineK713};
    return lines;
}

const QStringList& CardPathModel::lowerCards() {
    static const QStringList lines = {FakamainControls::LineK714, FakamainControls::LineK715,
                                      FakamainControls::LineK716};
    return lines;
}

const QStringList& CardPathModel::pathPlaces() {
    static const QStringList lines = {FakamainControls::LineK717, FakamainControls::LineK718,
                                      FakamainControls::LineK719, FakamainControls::LineK720,
                                      FakamainControls::LineK721, FakamainControls::LineK722};
    return lines;
}

void CardPathModel::show(const QStringList& lines, bool shown) {
    for (const QString& line : lines) {
        form_.setVisible(line, shown);
    }
}

void CardPathModel::LineHigh_displayK7(bool shown) {
    show(upperCards(), shown);
}

void CardPathModel::LineLow_displayK7(bool shown) {
    show(lowerCards(), shown);
}

void CardPathModel::LINE_displayK7(const std::array<bool, 6>& shown) {
    const QStringList& places = pathPlaces();
    for (int i = 0; i < 6; ++i) {
        form_.setVisible(places.at(i), shown.at(static_cast<size_t>(i)));
    }
}

void CardPathModel::cardAt(const QString& pathPlace) {
    std::array<bool, 6> shown{};
    const qsizetype index = pathPlaces().indexOf(pathPlace);
    if (index >= 0) {
        shown.at(static_cast<size_t>(index)) = true;
    }
    LINE_displayK7(shown);
}

bool CardPathModel::isShown(const QString& line) const {
    return form_.isVisible(line);
}

}  // namespace k7
