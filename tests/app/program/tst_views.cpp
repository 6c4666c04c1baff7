/*
 * Runs the console with its windows on the real clock and checks that widgets and the forms behind
 * them agree: initial state, places, accessible names, tab order, typed text, connecting and
 * closing. The tests of the main window start a RunningConsole, whose openMainWindow passes the
 * start-up window, and then look widgets up by control name. The settings dialog is modal, so work
 * in it is queued with a zero timer before the click that opens it. A change made in a form is
 * looked for in the window after the event loop has run.
 */
#include "app/binding/form_binder.h"
#include "app/binding/paint_only_keep_alive.h"
#include "app/program/console_views.h"
#include "app/views/card_path_widget.h"
#include "app/views/main_window.h"
#include "app/views/qt_prompts.h"
#include "app/views/startup_window.h"
#include "console/console.h"
#include "console/console_internals.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/fakamain_controls.h"
#include "link/waiter.h"
#include "platform/clock.h"
#include "platform/timers.h"
#include "sim/simulated_port.h"
#include "support/posted_click.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace fm = k7::FakamainControls;
namespace comm = k7::ComPortSetK7Controls;
namespace about = k7::AboutDialogControls;

namespace {

// The whole console with its windows, on the system clock and the simulated dispenser.
struct RunningConsole {
    k7::SystemClock clock;
    k7::QtTimerFactory timers;
    k7::QtPrompts prompts;
    k7::sim::SimulatedPort port{clock};
    k7::Console console{k7::ConsoleSeams{port, clock, timers, prompts}};
    k7::ConsoleViews views{console, prompts};

    RunningConsole() { console.start(); }

    // Gives null when there is no start-up window or when the main window does not come on screen,
    // so callers check the result before they use it.
    k7::MainWindow* openMainWindow() {
        k7::StartupWindow* startup = views.startupWindow();
        if (startup == nullptr) {
            return nullptr;
        }
        QTest::mouseClick(startup->findChild<QPushButton*>(about::Command2), Qt::LeftButton);
        k7::MainWindow* window = views.mainWindow();
        if (window != nullptr && !QTest::qWaitForWindowExposed(window)) {
            return nullptr;
        }
        return window;
    }
};

// Gives null when no descendant of root has both the object name and the type W. Callers use the
// result unchecked, so a name passed in must exist with that type.
template <typename W>
W* child(QWidget* root, const QString& name) {
    return root->findChild<W*>(name);
}

// Opens the settings dialog with "Comm Setup" and lets the operator work in it while it is up;
// Escape (Cancel) closes what the operator leaves open. Tells whether the dialog came up.
bool inSettingsDialog(k7::MainWindow* window, const std::function<void(QWidget*)>& operate) {
    bool seen = false;
    // Has to be queued before the click below, which returns only once the dialog is closed. For
    // the same reason the lambda may refer to the locals of this function.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr || dialog->objectName() != QLatin1String("ComPortSetK7")) {
            return;
        }
        seen = true;
        operate(dialog);
        // operate may have closed the dialog itself, by OK for example. If it is still up it must
        // be closed here, or the click that opened it would not return.
        if (QApplication::activeModalWidget() == dialog) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
    });
    QTest::mouseClick(child<QPushButton>(window, fm::ComSetK7), Qt::LeftButton);
    return seen;
}

// Puts the keyboard focus into a combo's edit field and types over its text, as an operator.
void typeInto(QComboBox* combo, const QString& text) {
    // A widget gets the keyboard focus only in the active window, so the window is activated and
    // awaited first.
    combo->window()->activateWindow();
    // A failed check leaves just this helper; the caller goes on, and its own comparisons have to
    // notice.
    QTRY_VERIFY(combo->window()->isActiveWindow());
    combo->setFocus(Qt::TabFocusReason);
    QVERIFY(combo->hasFocus());
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo, text);
}

// Notes the text of every message box that comes up, and closes it, while it lives.
class BoxCloser {
public:
    BoxCloser() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.append(box->text());
                box->accept();
            }
        });
        timer_.start(20);
    }
    QStringList texts;

private:
    QTimer timer_;
};

// A widget that counts how often it is painted.
class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

}  // namespace

class ViewsTest : public QObject {
    Q_OBJECT

private slots:
    void mainWindowShowsEveryControlInItsInitialState();
    // Qt Test calls the slot ending in _data first and then runs the test of the same name once
    // for each row it added.
    void controlsSitWhereTheLayoutPutsThem_data();
    void controlsSitWhereTheLayoutPutsThem();
    void valueControlsCarryTheirCaptionsForScreenReaders_data();
    void valueControlsCarryTheirCaptionsForScreenReaders();
    void tabOrderFollowsTheLayout();
    void commSetupThenOkAgainstTheSimulatedDispenserEnablesTheTenButtons();
    void escapeCancelsTheSettingsDialogAndKeepsItsTexts();
    void aPortTypedInAnotherCaseReachesOkAsTyped_data();
    void aPortTypedInAnotherCaseReachesOkAsTyped();
    void typedComboTextStaysAsTypedWhenTheFocusLeaves_data();
    void typedComboTextStaysAsTypedWhenTheFocusLeaves();
    void keepAliveLetsPaintsThroughButNoTimerTickOrClick();
    void closeBoxesEndTheProgram();
};

void ViewsTest::mainWindowShowsEveryControlInItsInitialState() {
    RunningConsole running;
    k7::MainWindow* window = running.openMainWindow();
    QVERIFY(window != nullptr);
    QCOMPARE(window->windowTitle(), QStringLiteral("Quelm-K7-003 DEMO "));
    QVERIFY(running.views.startupWindow() == nullptr ||
            !running.views.startupWindow()->isVisible());

    // Every control of the form has a widget of its name; the card-path lines are drawn.
    QCOMPARE(window->binder().unboundControls(), QStringList());
    auto* tabs = child<QTabWidget>(window, fm::SSTab1);
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Quelm-K7-003"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Monitor"));

    for (const auto& [name, state] : k7::FakamainForm::initialControls()) {
        // A card-path line has no widget of its own; the drawing in Frame09 answers for it.
        if (k7::CardPathWidget::isLineName(name)) {
            auto* drawing = child<k7::CardPathWidget>(window, fm::Frame09);
            QCOMPARE(drawing->isLineVisible(name), state.visible);
            continue;
        }
        QWidget* widget = window->findChild<QWidget*>(name);
        QVERIFY2(widget != nullptr, qPrintable(name));
        // isEnabledTo the parent reads the control's own flag, so a disabled frame around it does
        // not count.
        QVERIFY2(widget->isEnabledTo(widget->parentWidget()) == state.enabled, qPrintable(name));
        // isHidden tells an explicit hide, whereas isVisible would also be false for a control on
        // the tab page that is not in front.
        QVERIFY2(widget->isHidden() == !state.visible, qPrintable(name));
        QString shown;
        // Each widget class keeps its text elsewhere. Push buttons, check boxes and radio buttons
        // share the QAbstractButton branch, which also compares the checked state; a class without
        // a branch here is checked no further.
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            shown = button->text();
            QVERIFY2(button->isChecked() == state.checked, qPrintable(name));
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            shown = label->text();
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            shown = group->title();
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            shown = edit->text();
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            shown = combo->currentText();
            QStringList items;
            for (int i = 0; i < combo->count(); ++i) {
                items.append(combo->itemText(i));
            }
            QCOMPARE(items, state.items);
            QVERIFY(combo->isEditable());
        } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
            QCOMPARE(list->count(), 0);
            continue;
        } else {
            continue;
        }
        QVERIFY2(shown == state.text, qPrintable(name + QStringLiteral(": ") + shown));
    }
    // The fourth baud item carries its rate as a number beside the text, so code can read 9600
    // without parsing the caption.
    QCOMPARE(child<QComboBox>(window, fm::cmbBautK7)->itemData(3).toInt(), 9600);
    // Three characters limit the quantity to 999.
    QCOMPARE(child<QLineEdit>(window, fm::TextK71)->maxLength(), 3);
    QVERIFY(child<QPlainTextEdit>(window, "SDTDText")->toPlainText().isEmpty());
    QVERIFY(!child<QAbstractButton>(window, fm::Endprg)->icon().isNull());
}

void ViewsTest::controlsSitWhereTheLayoutPutsThem_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");  // place and size, size 0 where the layout leaves it open
    // Values are twips, 15 to a pixel: this row asks for a size of 817 by 465 pixels.
    QTest::newRow("tab control") << fm::SSTab1 << QRect(0, 0, 12255, 6975);
    QTest::newRow("Exit") << fm::Endprg << QRect(9720, 7080, 975, 855);
    QTest::newRow("Comm Setup") << fm::ComSetK7 << QRect(1080, 540, 0, 0);
    QTest::newRow("Comm Close") << fm::CloseComK7 << QRect(3480, 540, 0, 0);
    QTest::newRow("Status frame") << fm::Frame03 << QRect(240, 1140, 6255, 1335);
    QTest::newRow("status value") << fm::QuelmK7BACKVELUE << QRect(4080, 2580, 1335, 360);
    QTest::newRow("Command frame") << fm::Frame01 << QRect(240, 2940, 6615, 2175);
    QTest::newRow("Auto Test frame") << fm::Frame02 << QRect(240, 5220, 6615, 1575);
    QTest::newRow("dispense statistics") << fm::Frame07 << QRect(6960, 540, 2535, 3135);
    QTest::newRow("capture statistics") << fm::Frame08 << QRect(9600, 540, 2535, 3135);
    QTest::newRow("Set q'ty to Zero") << fm::CLEARDATAK7 << QRect(8880, 3780, 0, 0);
    QTest::newRow("card path") << fm::Frame09 << QRect(6960, 4260, 4935, 2175);
    QTest::newRow("monitor text") << "SDTDText" << QRect(1440, 2580, 7575, 3855);
    QTest::newRow("Record Data") << fm::Check1 << QRect(9720, 3180, 0, 0);
    QTest::newRow("Save to") << fm::SaveSDTDText << QRect(9720, 4860, 0, 0);
}

void ViewsTest::controlsSitWhereTheLayoutPutsThem() {
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    RunningConsole running;
    k7::MainWindow* window = running.openMainWindow();
    QVERIFY(window != nullptr);
    QWidget* widget = window->findChild<QWidget*>(name);
    QVERIFY(widget != nullptr);
    // Places on the pages count from the tab control's corner; the rest from the client area.
    auto* tabs = child<QTabWidget>(window, fm::SSTab1);
    // isAncestorOf picks the reference: a widget on a page, however deep in frames, is measured
    // from the tab control, and one outside, such as Endprg, from the central widget.
    QWidget* origin =
        tabs->isAncestorOf(widget) ? static_cast<QWidget*>(tabs) : window->centralWidget();
    // The tab control is not its own ancestor, so it takes its position in its parent directly.
    const QPoint place = widget == tabs ? tabs->pos() : widget->mapTo(origin, QPoint(0, 0));
    // For Exit, 9720 and 7080 twips give the point 648, 472.
    QCOMPARE(place, QPoint(twips.x() / 15, twips.y() / 15));
    if (twips.width() > 0) {
        QCOMPARE(widget->size(), QSize(twips.width() / 15, twips.height() / 15));
    }
}

void ViewsTest::valueControlsCarryTheirCaptionsForScreenReaders_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("accessibleName");
    QTest::newRow("LabelK75") << fm::LabelK75 << "Card dispensing Command q'ty";
    QTest::newRow("LabelK76") << fm::LabelK76 << "Card Dispensing q'ty";
    QTest::newRow("LabelK77") << fm::LabelK77 << "Error q'ty";
    QTest::newRow("LabelK78") << fm::LabelK78 << "Error rate (%)";
    QTest::newRow("LabelK712") << fm::LabelK712 << "Capture Command q'ty";
    QTest::newRow("LabelK711") << fm::LabelK711 << "Capture q'ty";
    QTest::newRow("LabelK710") << fm::LabelK710 << "Capture Error Rate";
    QTest::newRow("LabelK79") << fm::LabelK79 << "Error Rate (%)";
    QTest::newRow("status value") << fm::QuelmK7BACKVELUE << "Click Rf or AP, Return StatusValue";
    QTest::newRow("Status list") << fm::ListK71 << "Status";
    QTest::newRow("monitor") << "SDTDText"
                             << "Monitor";
    QTest::newRow("quantity") << fm::TextK71 << "Q'ty Setting";
    QTest::newRow("baud combo") << fm::cmbBautK7 << "Baud rate";
    QTest::newRow("position combo") << fm::QuelmK7FcAdd << "Dispense position";
    QTest::newRow("card path") << fm::Frame09 << "Card Dispenser";
}

void ViewsTest::valueControlsCarryTheirCaptionsForScreenReaders() {
    QFETCH(QString, name);
    QFETCH(QString, accessibleName);
    RunningConsole running;
    k7::MainWindow* window = running.openMainWindow();
    QVERIFY(window != nullptr);
    QWidget* widget = window->findChild<QWidget*>(name);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->accessibleName(), accessibleName);
    // Only label rows have their value set through the form; the other rows check the name alone.
    if (qobject_cast<QLabel*>(widget) != nullptr) {
        // A counter's value goes along with its name.
        running.console.mainForm().setText(name, QStringLiteral("7"));
        QCoreApplication::processEvents();  // the window takes it when it can next paint
        QCOMPARE(widget->accessibleDescription(), QStringLiteral("7"));
    }

    // The card path tells what it draws, and follows the form.
    auto* drawing = child<k7::CardPathWidget>(window, fm::Frame09);
    QCOMPARE(drawing->accessibleDescription(),
             QStringLiteral("Stacker: upper cards shown, lower cards shown. Card path: no card."));
    k7::Form& form = running.console.mainForm();
    // These three bars are the upper cards of the stack. Hiding them all turns the first part of
    // the sentence to hidden, while the lower three stay as they were.
    for (const QString& line : {fm::LineK711, fm::LineK712, fm::LineK713}) {
        form.setVisible(line, false);
    }
    form.setVisible(fm::LineK722, true);
    QCoreApplication::processEvents();
    QCOMPARE(
        drawing->accessibleDescription(),
        QStringLiteral(
            "Stacker: upper cards hidden, lower cards shown. Card path: card out of the exit."));
}

void ViewsTest::tabOrderFollowsTheLayout() {
    RunningConsole running;
    k7::MainWindow* window = running.openMainWindow();
    QVERIFY(window != nullptr);
    // QApplication::focusWidget is null while no window of the program is active, so activation is
    // awaited before the walk.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    child<QWidget>(window, fm::ComSetK7)->setFocus();
    QStringList visited;
    // Twelve steps cover eleven stops and the return to ComSetK7, which shows that the order
    // closes into a ring. The radio buttons count as one stop, OptionK72_0, and the disabled
    // TextK71 is passed over.
    for (int i = 0; i < 12; ++i) {
        visited.append(QApplication::focusWidget()->objectName());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // Before connecting, the command buttons are disabled and take no focus.
    QCOMPARE(visited,
             QStringList({fm::ComSetK7, fm::CloseComK7, fm::ListK71, fm::QuelmK7BACKVELUE,
                          fm::cmbBautK7, fm::QuelmK7FcAdd, fm::OptionK72_0, fm::CheckK71,
                          fm::CLEARDATAK7, fm::Endprg, "qt_tabwidget_tabbar", fm::ComSetK7}));
}

void ViewsTest::commSetupThenOkAgainstTheSimulatedDispenserEnablesTheTenButtons() {
    RunningConsole running;
    k7::MainWindow* window = running.openMainWindow();
    QVERIFY(window != nullptr);
    for (const QString& name : k7::FakamainForm::connectionButtons()) {
        QVERIFY(!window->findChild<QWidget*>(name)->isEnabled());
    }

    // Any message box would mean the connection failed: note it and close it.
    QStringList boxes;
    QTimer boxCloser;
    connect(&boxCloser, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes.append(box->text());
            box->accept();
        }
    });
    boxCloser.start(50);

    bool dialogSeen = false;
    // Enter goes to the dialog only after its name is confirmed, and the result is kept for the
    // check after the click, as a failed check in here would only leave the lambda.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        dialogSeen = dialog != nullptr && dialog->objectName() == QLatin1String("ComPortSetK7");
        if (dialogSeen) {
            // Enter presses OK.
            QTest::keyClick(dialog, Qt::Key_Return);
        }
    });
    QTest::mouseClick(child<QPushButton>(window, fm::ComSetK7), Qt::LeftButton);

    QVERIFY(dialogSeen);
    QCOMPARE(boxes, QStringList());
    QVERIFY(!running.console.comPortForm().isOpen());
    for (const QString& name : k7::FakamainForm::connectionButtons()) {
        QVERIFY2(window->findChild<QWidget*>(name)->isEnabled(), qPrintable(name));
    }
    // Stopping needs a running automatic test, so AutostopK7 is not among the buttons that
    // connecting enables.
    QVERIFY(!child<QWidget>(window, fm::AutostopK7)->isEnabled());
    QVERIFY(running.console.readModel().polling());
    // The probe's traffic is on the monitor page, one line each.
    const QStringList lines =
        child<QPlainTextEdit>(window, "SDTDText")->toPlainText().split(QLatin1Char('\n'));
    // Four lines of traffic and an empty fifth, because the text ends with a line feed that split
    // turns into a last empty part.
    QCOMPARE(lines.size(), 5);
    // Spaces count here: the command line ends in one, the single bytes do not. The bytes 41 50
    // are the letters AP, and the closing 10 is the exclusive-or of the four bytes before it.
    QCOMPARE(lines.mid(0, 3), QStringList({QStringLiteral("SD: 02 41 50 03 10 "),
                                           QStringLiteral("RD: 06"), QStringLiteral("SD: 05")}));
    // Just the start of the status reply is compared, so the values it reports may differ.
    QVERIFY(lines.at(3).startsWith(QStringLiteral("RD: 02 53 46 ")));
    QCOMPARE(lines.at(4), QString());
}

void ViewsTest::escapeCancelsTheSettingsDialogAndKeepsItsTexts() {
    RunningConsole running;
    k7::MainWindow* window = running.openMainWindow();
    QVERIFY(window != nullptr);

    QString deviceShown;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr) {
            return;
        }
        deviceShown = child<QLabel>(dialog, comm::PortDeviceLabel)->text();
        auto* baud = child<QComboBox>(dialog, comm::BaudCombo);
        baud->setFocus();
        baud->lineEdit()->selectAll();
        QTest::keyClicks(baud, QStringLiteral("19200 bits/s"));
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    QTest::mouseClick(child<QPushButton>(window, fm::ComSetK7), Qt::LeftButton);

    QVERIFY(!running.console.comPortForm().isOpen());
    QCOMPARE(deviceShown, QStringLiteral("COM1 = no device"));
    // Cancel drops the connection attempt, not the typing: the form keeps the text without
    // restoring the earlier one.
    QCOMPARE(running.console.comPortForm().text(comm::BaudCombo), QStringLiteral("19200 bits/s"));
    QVERIFY(!running.port.isOpen());
    QVERIFY(!child<QWidget>(window, fm::FakaK7)->isEnabled());
}

void ViewsTest::aPortTypedInAnotherCaseReachesOkAsTyped_data() {
    QTest::addColumn<bool>("byEnter");
    // Both ways to confirm are tried, since Enter is pressed with the focus still in the combo
    // while the click goes to the button.
    QTest::newRow("OK clicked") << false;
    QTest::newRow("Enter pressed in the combo") << true;
}

void ViewsTest::aPortTypedInAnotherCaseReachesOkAsTyped() {
    QFETCH(bool, byEnter);
    RunningConsole running;
    k7::MainWindow* window = running.openMainWindow();
    QVERIFY(window != nullptr);
    BoxCloser boxes;

    QString shownAfterOk;
    int itemsAfterOk = 0;
    const bool seen = inSettingsDialog(window, [&](QWidget* dialog) {
        auto* port = child<QComboBox>(dialog, comm::PortCombo);
        // An editable combo completes typed text without regard to case by default, which would
        // turn com1 into the item COM1.
        typeInto(port, QStringLiteral("com1"));
        if (byEnter) {
            QTest::keyClick(port, Qt::Key_Return);
        } else {
            QTest::mouseClick(child<QPushButton>(dialog, comm::Command1), Qt::LeftButton);
        }
        shownAfterOk = port->currentText();
        itemsAfterOk = port->count();
    });

    QVERIFY(seen);
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("Invalid Comm Port Setting")});
    QCOMPARE(shownAfterOk, QStringLiteral("com1"));
    // Enter in an editable combo adds the typed text as a new item by default; still 8 items shows
    // that this did not happen.
    QCOMPARE(itemsAfterOk, 8);
    QCOMPARE(running.console.comPortForm().text(comm::PortCombo), QStringLiteral("com1"));
    QVERIFY(!running.port.isOpen());
    QVERIFY(!child<QWidget>(window, fm::FakaK7)->isEnabled());
}

void ViewsTest::typedComboTextStaysAsTypedWhenTheFocusLeaves_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed");
    // Each text is another item in another case, or the start of one.
    QTest::newRow("port, lower case") << comm::PortCombo << "com1";
    QTest::newRow("port, start") << comm::PortCombo << "COM";
    // Inline completion would lengthen such a start to a whole item; the text must stay at 96.
    QTest::newRow("baud, start") << comm::BaudCombo << "96";
    QTest::newRow("parity, lower case") << comm::ParityCombo << "none";
    QTest::newRow("data bits, start") << comm::DatabitCombo << "8";
    QTest::newRow("stop bits, start") << comm::StopbitCombo << "1";
    QTest::newRow("main baud, start") << fm::cmbBautK7 << "96";
    QTest::newRow("position, lower case") << fm::QuelmK7FcAdd << "out";
    QTest::newRow("position, start") << fm::QuelmK7FcAdd << "To";
}

void ViewsTest::typedComboTextStaysAsTypedWhenTheFocusLeaves() {
    QFETCH(QString, name);
    QFETCH(QString, typed);
    RunningConsole running;
    k7::MainWindow* window = running.openMainWindow();
    QVERIFY(window != nullptr);

    // Types the text, then Tab takes the focus to the next control.
    QString shown;
    // A failed check returns from the lambda and leaves shown empty, so the comparison at the end
    // fails too.
    auto typeAndLeave = [&](QWidget* root) {
        auto* combo = root->findChild<QComboBox*>(name);
        QVERIFY(combo != nullptr);
        typeInto(combo, typed);
        // Losing the focus is the moment at which a combo could swap the text for a matching item.
        QTest::keyClick(combo, Qt::Key_Tab);
        QVERIFY(!combo->hasFocus());
        shown = combo->currentText();
    };
    k7::Form* form = &running.console.mainForm();
    // Names not found in the main window belong to the settings dialog, where the same steps run
    // inside the modal dialog and the other form is compared.
    if (window->findChild<QComboBox*>(name) != nullptr) {
        typeAndLeave(window);
    } else {
        form = &running.console.comPortForm();
        QVERIFY(inSettingsDialog(window, typeAndLeave));
    }

    QCOMPARE(shown, typed);
    QCOMPARE(form->text(name), typed);
}

void ViewsTest::keepAliveLetsPaintsThroughButNoTimerTickOrClick() {
    PaintCounter window;
    window.resize(200, 100);
    auto* button = new QPushButton(QStringLiteral("Dispense(DC)"), &window);
    button->setGeometry(10, 10, 120, 30);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    int clicks = 0;
    connect(button, &QPushButton::clicked, [&] { ++clicks; });
    int ticks = 0;
    QTimer timer;
    // Twenty intervals fit into the 100 ms wait, so a timer that was served would surely show up
    // in ticks.
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });

    // The host is what the waiter turns to while it waits; the test expects this one to let paint
    // events through and to hold input and timers back.
    k7::PaintOnlyKeepAlive keepAlive;
    k7::SystemClock clock;
    k7::Waiter waiter(clock);
    waiter.setHost(&keepAlive);

    // Clears the paints left from showing the window, so the count below belongs to the wait. The
    // timer starts after this, so it cannot tick too early.
    QCoreApplication::processEvents();
    window.paints = 0;
    timer.start();
    // Both calls merely queue their work: the paint and the click are still pending when the wait
    // begins.
    window.update();
    k7::testing::postClick(*button);
    // A handler waits 100 ms on the dispenser: many timer intervals.
    waiter.sleepUntil(clock.monotonic() + 100ms);

    QVERIFY(window.paints > 0);
    QCOMPARE(ticks, 0);
    QCOMPARE(clicks, 0);

    // Once the handler is done, the held-back click and a tick arrive.
    QTRY_COMPARE(clicks, 1);
    // The timer repeats, so more than one tick is fine, while the click has to arrive exactly
    // once.
    QTRY_VERIFY(ticks >= 1);
}

void ViewsTest::closeBoxesEndTheProgram() {
    {
        // The start-up window's close box, before "Dispenser".
        RunningConsole running;
        // The spy only records the signal, so the test program runs on after the quit request.
        QSignalSpy quit(&running.console, &k7::Console::quitRequested);
        QVERIFY(QTest::qWaitForWindowExposed(running.views.startupWindow()));
        running.views.startupWindow()->close();
        QCOMPARE(quit.count(), 1);
        QVERIFY(running.views.mainWindow() == nullptr);
    }
    // The main window's close box while connected: the poll stops and the port closes.
    RunningConsole running;
    k7::MainWindow* window = running.openMainWindow();
    QVERIFY(window != nullptr);
    // The connected state is set by hand, with the port open and the poll timer on, which saves
    // going through the settings dialog.
    running.port.open();
    k7::ConsoleInternals(running.console).TimerK7().setEnabled(true);
    QSignalSpy quit(&running.console, &k7::Console::quitRequested);
    window->close();
    QCOMPARE(quit.count(), 1);
    QVERIFY(!window->isVisible());
    QVERIFY(!running.port.isOpen());
    QVERIFY(!running.console.readModel().polling());
}

QTEST_MAIN(ViewsTest)
#include "tst_views.moc"
