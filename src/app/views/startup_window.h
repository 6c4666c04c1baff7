#pragma once

#include "app/binding/form_dialog.h"

#include <memory>

namespace Ui {
class AboutDialog;
}

namespace k7 {

class AboutDialogForm;

// The start-up window "AboutDialog": the picture and the "Dispenser" button.
class StartupWindow : public FormDialog {
    Q_OBJECT
public:
    explicit StartupWindow(AboutDialogForm& form, QWidget* parent = nullptr);
    ~StartupWindow() override;

private:
    std::unique_ptr<Ui::AboutDialog> ui_;
};

}  // namespace k7
