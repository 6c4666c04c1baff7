#pragma once

#include "app/binding/form_dialog.h"

#include <memory>

namespace Ui {
class ComPortSetK7;
}

namespace k7 {

class Form;

// The communication settings dialog "ComPortSetK7": port and line settings, OK and Cancel.
class CommSettingsWindow : public FormDialog {
    Q_OBJECT
public:
    explicit CommSettingsWindow(Form& form, QWidget* parent = nullptr);
    ~CommSettingsWindow() override;

private:
    std::unique_ptr<Ui::ComPortSetK7> ui_;
};

}  // namespace k7
