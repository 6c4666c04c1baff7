#pragma once

#include "forms/form.h"

namespace k7 {

// The start-up window "AboutDialog": the picture `Image1` and the button `Command2`
// ("Dispenser") that opens the main window.
class AboutDialogForm : public Form {
    Q_OBJECT
public:
    explicit AboutDialogForm(QObject* parent = nullptr);
};

}  // namespace k7
