#pragma once

#include "forms/form.h"

#include <QList>
#include <QPair>
#include <QString>

namespace k7 {

// A window's controls with the state they have when the window is loaded, in layout order.
using InitialControls = QList<QPair<QString, ControlState>>;

// Declares every control of the list on the form.
void declareControls(Form& form, const InitialControls& controls);
// Puts every control of the list back into its initial state through the form's setters, so
// that a view showing the form follows (a window that is unloaded and loaded again).
void restoreControls(Form& form, const InitialControls& controls);

}  // namespace k7
