#pragma once

class QWidget;

namespace k7 {

class PaintOnlyKeepAlive;

// Whether a window takes no input now because a modal dialog or message box is open over it.
bool behindModalDialog(const QWidget& widget);

// Makes the accessibility actions that act on the window's controls (Press, Toggle, set text,
// a new value) reach it as the operator's clicks and keys do: dropped while a modal dialog is
// open over the window, and held while a handler waits, to be carried out once it is done and
// judged then by what the window shows, as a click that came meanwhile is. Questions that only
// read (names, states, text, extents) are answered at once, always.
void holdAccessibleActions(QWidget& window, PaintOnlyKeepAlive& keepAlive);

}  // namespace k7
