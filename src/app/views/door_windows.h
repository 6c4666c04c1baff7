#pragma once

#include "app/binding/form_dialog.h"

#include <QGroupBox>

#include <memory>

namespace Ui {
class QuelmK7DoorSiForm;
class QuelmK7DoorSetForm;
}  // namespace Ui

namespace k7 {

class Form;

// A group box whose caption may run over several lines ("Enter Control" over " Option"): the
// style draws the frame with the first line, and each further line below it, so every line
// keeps the style's caption font and colour.
class MultiLineGroupBox : public QGroupBox {
    Q_OBJECT
public:
    explicit MultiLineGroupBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The door status dialog "QuelmK7DoorSiForm": the door mode last read, and OK. Escape and
// Enter are OK too.
class DoorStatusWindow : public FormDialog {
    Q_OBJECT
public:
    explicit DoorStatusWindow(Form& form, QWidget* parent = nullptr);
    ~DoorStatusWindow() override;

private:
    std::unique_ptr<Ui::QuelmK7DoorSiForm> ui_;
};

// The door setting dialog "QuelmK7DoorSetForm": three door modes to choose from, OK and
// Cancel. Escape is Cancel.
class DoorSetWindow : public FormDialog {
    Q_OBJECT
public:
    explicit DoorSetWindow(Form& form, QWidget* parent = nullptr);
    ~DoorSetWindow() override;

private:
    std::unique_ptr<Ui::QuelmK7DoorSetForm> ui_;
};

}  // namespace k7
