/*
 * Draws a label that shortens its text to the width it has. shownText() computes the cut text
 * afresh on each call, and painting and the tool tip both compare it with text() to tell whether
 * anything was cut, so no state has to be kept in step with resizes.
 */
#include "app/views/status_note.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace k7 {

namespace {

// The narrowest a note gets: a few characters and the ellipsis.
constexpr int kShortestCharacters = 6;

}  // namespace

StatusNote::StatusNote(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QString StatusNote::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize StatusNote::minimumSizeHint() const {
    const QSize whole = QLabel::minimumSizeHint();
    const int shortest = fontMetrics().averageCharWidth() * kShortestCharacters +
                         contentsMargins().left() + contentsMargins().right();
    // A short text keeps its own smaller width: with 7-pixel characters and no margins the floor
    // is 42, but a 30-pixel text asks for 30.
    return {std::min(whole.width(), shortest), whole.height()};
}

void StatusNote::paintEvent(QPaintEvent* event) {
    const QString shown = shownText();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}

bool StatusNote::event(QEvent* event) {
    // A tool tip set explicitly takes precedence and is left to QLabel.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (shownText() != text()) {
            QToolTip::showText(help->globalPos(), text(), this);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QLabel::event(event);
}

}  // namespace k7
