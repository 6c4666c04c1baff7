#pragma once

#include <QDialog>

class QCloseEvent;

namespace k7 {

class Form;
class FormBinder;
class PaintOnlyKeepAlive;

// A dialog window showing one form. It closes when the form closes (setOpen(false)); Escape and
// the close box click the dialog's cancel control when it names one (the dynamic property
// "cancelControl" in its .ui file) and do nothing else otherwise, so that the form decides when
// the window goes away. Enter presses the default button.
class FormDialog : public QDialog {
    Q_OBJECT
public:
    FormDialog(Form& form, QWidget* parent);
    ~FormDialog() override;

    Form& form() { return form_; }
    FormBinder* binder() { return binder_; }
    // Where the window's input waits while a handler waits on the dispenser.
    void holdInputIn(PaintOnlyKeepAlive& keepAlive);

signals:
    // The operator closed the window with its close box while the form was still open, and
    // the dialog has no cancel control.
    void closedByOperator();

protected:
    // Binds the widgets built by setupUi to the form; call once from the derived constructor.
    void bindForm();
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString cancelControl() const;
    void closeFromForm();

    Form& form_;
    FormBinder* binder_ = nullptr;
    bool closingFromForm_ = false;
    bool centred_ = false;
};

// Moves a top-level window to the middle of its screen.
void centreOnScreen(QWidget& window);

}  // namespace k7
