#pragma once

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

namespace k7::testing {

// A left click in the middle of the widget, posted to the event queue as the window system's
// press and release would arrive: it reaches the widget only when the event loop runs.
inline void postClick(QWidget& widget) {
    const QPoint middle = widget.rect().center();
    QCoreApplication::postEvent(
        &widget, new QMouseEvent(QEvent::MouseButtonPress, middle, widget.mapToGlobal(middle),
                                 Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        &widget, new QMouseEvent(QEvent::MouseButtonRelease, middle, widget.mapToGlobal(middle),
                                 Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

}  // namespace k7::testing
