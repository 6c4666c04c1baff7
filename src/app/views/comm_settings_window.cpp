#include "app/views/comm_settings_window.h"

#include "app/views/window_fonts.h"
#include "ui_com_port_set_k7.h"

namespace k7 {

CommSettingsWindow::CommSettingsWindow(Form& form, QWidget* parent)
    : FormDialog(form, parent), ui_(std::make_unique<Ui::ComPortSetK7>()) {
    ui_->setupUi(this);
    // No close box and no maximize button: the dialog is left through OK or Cancel.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(size());
    setFont(windowFont(QStringLiteral("MS Sans Serif"), 9.75));
    ui_->PortCombo->setFont(windowFont(QStringLiteral("Tahoma"), 9));
    bindForm();
}

CommSettingsWindow::~CommSettingsWindow() = default;

}  // namespace k7
