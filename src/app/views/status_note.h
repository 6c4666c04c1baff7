#pragma once

#include <QLabel>

namespace k7 {

// A note in the window's status bar. When the bar has less room than its text needs, it ends in
// "…" instead of running past the window's edge or pushing its neighbours out; the whole text
// stays its text (for screen readers, with the binder's description) and shows as its tool tip.
class StatusNote : public QLabel {
    Q_OBJECT
public:
    explicit StatusNote(QWidget* parent = nullptr);

    // What the note shows in the room it has now.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

}  // namespace k7
