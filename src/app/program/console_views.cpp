#include "app/program/console_views.h"

#include "app/binding/paint_only_keep_alive.h"
#include "app/views/comm_settings_window.h"
#include "app/views/cycles_page.h"
#include "app/views/door_windows.h"
#include "app/views/main_window.h"
#include "app/views/qt_prompts.h"
#include "app/views/startup_window.h"
#include "app/views/test_progress_view.h"
#include "console/console.h"
#include "forms/cycles_page_controls.h"

namespace k7 {

ConsoleViews::ConsoleViews(Console& console, QtPrompts& prompts, QObject* parent)
    : QObject(parent), console_(console), prompts_(prompts) {
    keepAlive_ = new PaintOnlyKeepAlive(this);
    // The keep-alive sleeps in real time. On a clock that moves only when something waits on
    // it (the views under test on virtual time) a wait takes no time and nothing can come
    // during it: it blocks in the port or on the clock, as the unattended run's do.
    if (dynamic_cast<const SystemClock*>(&console.waiter().clock()) != nullptr) {
        console.waiter().setHost(keepAlive_);
    }
    prompts.registerDialog(QStringLiteral("ComPortSetK7"), [this](Form& form, QWidget* owner) {
        return holdingInput(new CommSettingsWindow(form, owner));
    });
    prompts.registerDialog(QStringLiteral("QuelmK7DoorSiForm"), [this](Form& form, QWidget* owner) {
        return holdingInput(new DoorStatusWindow(form, owner));
    });
    prompts.registerDialog(QStringLiteral("QuelmK7DoorSetForm"),
                           [this](Form& form, QWidget* owner) {
                               return holdingInput(new DoorSetWindow(form, owner));
                           });
    connect(&console.aboutForm(), &Form::openChanged, this, &ConsoleViews::showStartup);
    connect(&console.mainForm(), &Form::openChanged, this, &ConsoleViews::showMain);
    showStartup(console.aboutForm().isOpen());
    showMain(console.mainForm().isOpen());
}

ConsoleViews::~ConsoleViews() {
    console_.waiter().setHost(nullptr);
    prompts_.setMainWindow(nullptr);
    delete startup_.data();
    delete main_.data();
}

FormDialog* ConsoleViews::holdingInput(FormDialog* dialog) {
    dialog->holdInputIn(*keepAlive_);
    return dialog;
}

StartupWindow* ConsoleViews::startupWindow() const {
    return startup_;
}

MainWindow* ConsoleViews::mainWindow() const {
    return main_;
}

void ConsoleViews::showStartup(bool open) {
    if (open && startup_.isNull()) {
        startup_ = new StartupWindow(console_.aboutForm());
        startup_->holdInputIn(*keepAlive_);
        startup_->setAttribute(Qt::WA_DeleteOnClose);
        connect(startup_, &FormDialog::closedByOperator, &console_,
                &Console::aboutDialogClosedByOperator);
        startup_->show();
    }
    // Closing is the window's own business: it follows its form.
}

void ConsoleViews::showMain(bool open) {
    if (open && main_.isNull()) {
        main_ = new MainWindow(console_.mainForm(), console_.monitor());
        main_->holdInputIn(*keepAlive_);
        // Closed windows go only once the handler that closed them has returned.
        main_->setAttribute(Qt::WA_DeleteOnClose);
        connect(main_, &MainWindow::closedByOperator, &console_,
                &Console::mainWindowClosedByOperator);
        // The chart is made the first time the operator turns to its page.
        auto* cycles = new CyclesPage(
            console_.cycleRecords(),
            [this] { console_.cyclesPageForm().click(CyclesPageControls::ExportCsv); },
            CyclesPage::Build::OnFirstShow);
        main_->addPage(cycles, QStringLiteral("Cycles"));
        main_->addTestProgress(new TestProgressView(console_.readModel()));
        prompts_.setMainWindow(main_);
        main_->show();
    }
}

}  // namespace k7
