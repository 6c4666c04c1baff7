/*
 * Builds the main window around its designed layout and ties it to the form and the monitor log.
 * The constructor sets up the controls, adds the status notes and sets the fonts, and only then
 * creates the binders that link the widgets to the form and the log. The first show finishes the
 * layout by shifting the page contents and centring the window. Closing runs both ways: a form
 * that closes takes the window with it, and an operator's close is announced by a signal.
 */
#include "app/views/main_window.h"

#include "app/binding/accessible_input.h"
#include "app/binding/form_binder.h"
#include "app/binding/form_dialog.h"
#include "app/binding/paint_only_keep_alive.h"
#include "app/views/artwork.h"
#include "app/views/built_artwork.h"
#include "app/views/monitor_time_stamps.h"
#include "app/views/monitor_view.h"
#include "app/views/status_note.h"
#include "app/views/window_fonts.h"
#include "forms/fakamain_controls.h"
#include "forms/form.h"
#include "ui_fakamain.h"

#include <QCloseEvent>
#include <QLabel>
#include <QStatusBar>

namespace k7 {

namespace {

// The height of the window's client area above the status bar: the tab control and the
// "Exit" button below it.
constexpr int kClientWidth = 817;
constexpr int kClientHeight = 533;

}  // namespace

MainWindow::MainWindow(Form& form, MonitorText& monitor, QWidget* parent)
    : QMainWindow(parent), form_(form), ui_(std::make_unique<Ui::Fakamain>()) {
    ui_->setupUi(this);
    // Resizable, but without a maximize button; the controls keep their places.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(builtartwork::programIcon());
    ui_->Endprg->setIcon(QIcon(artwork::exitPicture(32)));

    statusLine_ = new StatusNote(this);
    statusLine_->setObjectName(FakamainControls::StatusBarLine);
    statusLine_->setAccessibleName(QStringLiteral("Status bar"));
    statusLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->addWidget(statusLine_, 1);
    unansweredLine_ = new StatusNote(this);
    unansweredLine_->setObjectName(FakamainControls::UnansweredLine);
    unansweredLine_->setAccessibleName(QStringLiteral("Unanswered command"));
    unansweredLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->addPermanentWidget(unansweredLine_);
    diagnosticsLine_ = new StatusNote(this);
    diagnosticsLine_->setObjectName(FakamainControls::DiagnosticsLine);
    diagnosticsLine_->setAccessibleName(QStringLiteral("Odd replies"));
    diagnosticsLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->addPermanentWidget(diagnosticsLine_);

    // Comes before the sizing below, because the status bar's height hint depends on the font.
    applyFonts();
    ui_->centralwidget->setMinimumSize(kClientWidth, kClientHeight);
    resize(kClientWidth, kClientHeight + statusBar()->sizeHint().height());

    binder_ = new FormBinder(form, *this, this);
    monitorBinder_ = new MonitorTextBinder(monitor, *ui_->SDTDText, this);
    // Not stored, as the window owns it as its parent. Its constructor applies the remembered
    // setting to the log, and by now the monitor binder is listening for changes.
    new MonitorTimeStampSwitch(monitor, *ui_->SDTDText, this);
    connect(&form, &Form::openChanged, this, [this](bool open) {
        if (!open) {
            // close() runs closeEvent before it returns, so the flag has to be set first to mark
            // this close as the form's own.
            closingFromForm_ = true;
            close();
        }
    });
}

MainWindow::~MainWindow() = default;

void MainWindow::holdInputIn(PaintOnlyKeepAlive& keepAlive) {
    binder_->holdInputIn(keepAlive);
    // The monitor binder also uses the keep-alive to hold back appended log lines until the
    // running handler is over.
    monitorBinder_->holdInputIn(keepAlive);
    holdAccessibleActions(*this, keepAlive);
}

void MainWindow::addPage(QWidget* page, const QString& title) {
    ui_->SSTab1->addTab(page, title);
}

void MainWindow::addTestProgress(QWidget* progress) {
    statusBar()->addPermanentWidget(progress);
}

void MainWindow::applyFonts() {
    setFont(windowFont(QStringLiteral("MS Sans Serif"), 9.75));
    const QFont small = windowFont(QStringLiteral("MS Sans Serif"), 8.25);
    for (QWidget* frame : {static_cast<QWidget*>(ui_->Frame07), static_cast<QWidget*>(ui_->Frame08),
                           static_cast<QWidget*>(ui_->Frame09)}) {
        for (QLabel* label : frame->findChildren<QLabel*>()) {
            label->setFont(small);
        }
    }
    const QFont tahoma = windowFont(QStringLiteral("Tahoma"), 9);
    ui_->Frame06->setFont(tahoma);
    ui_->note1->setFont(windowFont(QStringLiteral("MS Sans Serif"), 12, true));
}

void MainWindow::placePages() {
    // Places on the pages are measured from the tab control's corner, tab row included; the
    // pages themselves start below the tab row.
    const QWidget* pageArea = ui_->ControlPage->parentWidget();
    const QPoint offset = pageArea->mapTo(ui_->SSTab1, QPoint(0, 0));
    for (QWidget* page : {ui_->ControlPage, ui_->MonitorPage}) {
        const QList<QWidget*> children = page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* child : children) {
            // With the page area at (2, 25) in the tab control, a child laid out at (10, 60) moves
            // to (8, 35). A second run would shift it again, so showEvent allows only one.
            child->move(child->pos() - offset);
        }
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!placed_) {
        placed_ = true;
        placePages();
        centreOnScreen(*this);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The flag is never reset: once the form has closed, later closes of this window stay silent.
    if (closingFromForm_ || !form_.isOpen()) {
        event->accept();
        return;
    }
    // Emitted while the close is still under way, so directly connected listeners run before the
    // event is accepted.
    emit closedByOperator();
    event->accept();
}

}  // namespace k7
