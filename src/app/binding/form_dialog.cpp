/*
 * Keeps a dialog's lifetime tied to its form. While the form is open, Escape and the close box
 * become clicks on the cancel control, if one is named; the form's own closing then comes back
 * through openChanged and ends the dialog. The binder exists only after bindForm, so holdInputIn
 * has to follow it to reach the form's widgets.
 */
#include "app/binding/form_dialog.h"

#include "app/binding/accessible_input.h"
#include "app/binding/form_binder.h"
#include "app/binding/paint_only_keep_alive.h"
#include "forms/form.h"

#include <QCloseEvent>
#include <QScreen>

namespace k7 {

void centreOnScreen(QWidget& window) {
    QScreen* screen = window.screen();
    if (screen == nullptr) {
        return;
    }
    // The frame includes the title bar, and move() places that same frame: 400 wide on an
    // available width of 1920 from 0, its left edge lands at 760.
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

FormDialog::FormDialog(Form& form, QWidget* parent) : QDialog(parent), form_(form) {}

FormDialog::~FormDialog() = default;

void FormDialog::bindForm() {
    binder_ = new FormBinder(form_, *this, this);
    connect(&form_, &Form::openChanged, this, [this](bool open) {
        if (!open) {
            closeFromForm();
        }
    });
}

void FormDialog::holdInputIn(PaintOnlyKeepAlive& keepAlive) {
    if (binder_ != nullptr) {
        binder_->holdInputIn(keepAlive);
    }
    holdAccessibleActions(*this, keepAlive);
}

QString FormDialog::cancelControl() const {
    return property("cancelControl").toString();
}

void FormDialog::closeFromForm() {
    // Set before done(), so a close event from here on is accepted and not clicked back into the
    // form.
    closingFromForm_ = true;
    if (isVisible()) {
        done(QDialog::Accepted);
    }
}

void FormDialog::reject() {
    const QString cancel = cancelControl();
    if (!cancel.isEmpty() && form_.isOpen()) {
        form_.click(cancel);
    } else if (!form_.isOpen()) {
        QDialog::reject();
    }
}

void FormDialog::closeEvent(QCloseEvent* event) {
    if (closingFromForm_ || !form_.isOpen()) {
        event->accept();
        return;
    }
    if (!cancelControl().isEmpty()) {
        // The window stays up until the click makes the form close, if it does.
        event->ignore();
        form_.click(cancelControl());
        return;
    }
    emit closedByOperator();
    event->accept();
}

void FormDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show centres; later ones keep the window's position.
    if (!centred_) {
        centred_ = true;
        centreOnScreen(*this);
    }
}

}  // namespace k7
