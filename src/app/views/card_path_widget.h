#pragma once

#include "app/binding/line_drawing.h"

#include <QColor>
#include <QGroupBox>
#include <QHash>
#include <QPalette>
#include <QString>

namespace k7 {

// The "Card Dispenser" frame: a line drawing of the stacker with its cards and of the card
// path with its three sensors and the exit. Each line is one named element (LineK71 to
// LineK724) whose visibility the main form decides; the frame's labels are ordinary child
// labels. What the drawing shows is also given as accessible text.
//
// The drawing is laid out in twips and painted through a scaling transform, so it stays sharp
// and keeps its proportions at any screen scale. Its colours come from the palette, adjusted
// where needed so that every line stands out from the frame.
class CardPathWidget : public QGroupBox, public LineDrawing {
    Q_OBJECT
public:
    explicit CardPathWidget(QWidget* parent = nullptr);

    static bool isLineName(const QString& name);
    bool isLineVisible(const QString& name) const { return visible_.value(name, false); }
    bool drawsLine(const QString& name) const override { return isLineName(name); }
    void setLineVisible(const QString& name, bool visible) override;

    // "Stacker: upper cards shown, lower cards shown. Card path: no card."
    QString describe() const;

    // Contrast ratio of two colours from their relative luminance, 1 (same) to 21 (black on
    // white), as accessibility guidelines measure it.
    static double contrastRatio(const QColor& first, const QColor& second);

    // Every line must reach 3:1 against what is painted behind it. Styles paint tab pages a
    // shade lighter or darker than the Window colour (a dark tab page can take a 3.5:1 blue
    // down to 2.5:1), so the colours aim at 4.5:1 against Window to keep 3:1 on them too.
    static constexpr double kAimedContrast = 4.5;

    // The colours the drawing uses with `palette`: the theme's text and highlight colours when
    // they reach kAimedContrast against its Window colour, otherwise those colours taken towards
    // black or white just far enough to reach it.
    static QColor outlineColour(const QPalette& palette);
    static QColor cardColour(const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateDescription();

    QHash<QString, bool> visible_;
};

}  // namespace k7
