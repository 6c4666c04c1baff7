#pragma once

#include <QGroupBox>
#include <QHash>
#include <QString>

namespace k7 {

// The "Card Dispenser" frame: a line drawing of the stacker with its cards and of the card
// path with its three sensors and the exit. Each line is one named element (LineK71 to
// LineK724) whose visibility the main form decides; the frame's labels are ordinary child
// labels. What the drawing shows is also given as accessible text.
class CardPathWidget : public QGroupBox {
    Q_OBJECT
public:
    explicit CardPathWidget(QWidget* parent = nullptr);

    static bool isLineName(const QString& name);
    bool isLineVisible(const QString& name) const { return visible_.value(name, false); }
    void setLineVisible(const QString& name, bool visible);

    // "Stacker: upper cards shown, lower cards shown. Card path: no card."
    QString describe() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateDescription();

    QHash<QString, bool> visible_;
};

}  // namespace k7
