/*
 * Dresses the generated layout as a fixed-size window with its icon, picture and button font, then
 * ties it to its form; bindForm comes last, when the widgets exist.
 */
#include "app/views/startup_window.h"

#include "app/views/built_artwork.h"
#include "app/views/window_fonts.h"
#include "forms/about_dialog_form.h"
#include "ui_about_dialog.h"

namespace k7 {

StartupWindow::StartupWindow(AboutDialogForm& form, QWidget* parent)
    : FormDialog(form, parent), ui_(std::make_unique<Ui::AboutDialog>()) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowIcon(builtartwork::programIcon());
    setFixedSize(size());
    ui_->Image1->setPixmap(builtartwork::startupPicture());
    ui_->Command2->setFont(windowFont(QStringLiteral("MS Sans Serif"), 13.5));
    bindForm();
}

// Defined here, where Ui::AboutDialog is complete, as unique_ptr needs to delete it.
StartupWindow::~StartupWindow() = default;

}  // namespace k7
