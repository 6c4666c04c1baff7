#include "app/views/door_windows.h"

#include "app/views/window_fonts.h"
#include "ui_quelm_k7_door_set_form.h"
#include "ui_quelm_k7_door_si_form.h"

#include <QStyleOptionGroupBox>
#include <QStylePainter>

namespace k7 {

namespace {

// Fixed border, a caption, and no close box, minimize or maximize button: the door dialogs
// are left through their buttons.
void fixDialogFrame(QDialog& dialog) {
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint);
    dialog.setFixedSize(dialog.size());
    dialog.setFont(windowFont(QStringLiteral("MS Sans Serif"), 9.75));
}

}  // namespace

MultiLineGroupBox::MultiLineGroupBox(QWidget* parent) : QGroupBox(parent) {}

void MultiLineGroupBox::paintEvent(QPaintEvent* event) {
    const QStringList lines = title().split(QLatin1Char('\n'));
    if (lines.size() < 2) {
        QGroupBox::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    option.text = lines.first();
    painter.drawComplexControl(QStyle::CC_GroupBox, option);

    QStyleOptionGroupBox line = option;
    line.subControls = QStyle::SC_GroupBoxLabel;
    const int lineHeight =
        style()
            ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this)
            .height();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        line.text = lines.at(i);
        painter.save();
        painter.translate(0, static_cast<int>(i) * lineHeight);
        // A further line may cross the frame's top edge; the caption stays readable there.
        painter.fillRect(
            style()->subControlRect(QStyle::CC_GroupBox, &line, QStyle::SC_GroupBoxLabel, this),
            palette().brush(backgroundRole()));
        painter.drawComplexControl(QStyle::CC_GroupBox, line);
        painter.restore();
    }
}

DoorStatusWindow::DoorStatusWindow(Form& form, QWidget* parent)
    : FormDialog(form, parent), ui_(std::make_unique<Ui::QuelmK7DoorSiForm>()) {
    ui_->setupUi(this);
    fixDialogFrame(*this);
    // The value sits on the window-background colour, the fill of text boxes, so that it
    // stands out from the dialog as a field.
    ui_->Label1->setBackgroundRole(QPalette::Base);
    ui_->Label1->setForegroundRole(QPalette::Text);
    bindForm();
}

DoorStatusWindow::~DoorStatusWindow() = default;

DoorSetWindow::DoorSetWindow(Form& form, QWidget* parent)
    : FormDialog(form, parent), ui_(std::make_unique<Ui::QuelmK7DoorSetForm>()) {
    ui_->setupUi(this);
    fixDialogFrame(*this);
    bindForm();
}

DoorSetWindow::~DoorSetWindow() = default;

}  // namespace k7
