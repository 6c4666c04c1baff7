#pragma once

#include <QString>
#include <QStringList>

#include <array>

namespace k7 {

class Form;

// The card-path model of the "Card Dispenser" frame: six cards in the stacker and six places
// in the card path, each a bar of the main form (LineK711 to LineK722) whose visibility is the
// whole state. The outline, the sensor ticks and the labels never change. The view draws what
// the form holds.
class CardPathModel {
public:
    explicit CardPathModel(Form& form) : form_(form) {}

    // LineK711 to LineK713, LineK714 to LineK716.
    static const QStringList& upperCards();
    static const QStringList& lowerCards();
    // LineK717 to LineK722, from the stacker wall to out of the exit.
    static const QStringList& pathPlaces();

    // Shows (true) or hides (false) the three upper cards of the stacker.
    void LineHigh_displayK7(bool shown);
    // The same for the three lower cards.
    void LineLow_displayK7(bool shown);
    // Shows or hides each place of the card path, LineK717 to LineK722 in that order.
    void LINE_displayK7(const std::array<bool, 6>& shown);

    // Only this place of the path shows a card.
    void cardAt(const QString& pathPlace);
    // No place of the path shows a card.
    void noCardInPath() { LINE_displayK7({}); }

    bool isShown(const QString& line) const;

private:
    void show(const QStringList& lines, bool shown);

    Form& form_;
};

}  // namespace k7
