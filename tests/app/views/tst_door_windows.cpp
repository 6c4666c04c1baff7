/*
 * Works the door status and door setting dialogs with mouse and key events, then checks their
 * texts, the message boxes and the mode left in the simulated dispenser. A click that opens a
 * dialog returns only once the dialog has closed, so a test first registers its work with
 * operate(), and a polling timer runs that work from inside the dialog's event loop. The work
 * copies what it sees into locals, which are checked after the click. A separate test compares two
 * group boxes pixel by pixel to find where the second caption line is drawn.
 */
#include "app/program/console_views.h"
#include "app/views/door_windows.h"
#include "app/views/main_window.h"
#include "app/views/qt_prompts.h"
#include "app/views/startup_window.h"
#include "app/views/window_fonts.h"
#include "console/console.h"
#include "console/console_internals.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/door_dialog_controls.h"
#include "forms/fakamain_controls.h"
#include "sim/simulated_port.h"
#include "support/doubles/virtual_clock.h"
#include "support/doubles/virtual_scheduler.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTimer>
#include <QtMath>

#include <functional>

namespace fm = k7::FakamainControls;
namespace comm = k7::ComPortSetK7Controls;
namespace doorSi = k7::DoorSiControls;
namespace doorSet = k7::DoorSetControls;
namespace about = k7::AboutDialogControls;

// The door dialogs as the operator uses them, from the main window's buttons, against the
// simulated dispenser on virtual time.
class DoorWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void doorStatusShowsTheDispensersMode();
    void doorSetSendsWhatTheOperatorPicks_data();
    void doorSetSendsWhatTheOperatorPicks();
    void bothCaptionLinesOfTheGroupAreDrawn();
};

namespace {

// Searches all levels below root and returns null when no widget of that type has the name.
template <typename W>
W* child(QWidget* root, const QString& name) {
    return root->findChild<W*>(name);
}

// The console's timing follows the virtual clock, while the two QTimers poll in real time. They
// are declared after the console and its windows, so they are destroyed before them and cannot
// fire during their teardown.
struct ConnectedConsole {
    k7::VirtualClock clock;
    k7::VirtualScheduler scheduler{clock};
    k7::QtPrompts prompts;
    k7::sim::SimulatedPort port;
    k7::Console console{k7::ConsoleSeams{port, clock, scheduler, prompts}};
    k7::ConsoleViews views{console, prompts};
    k7::MainWindow* window = nullptr;
    // Every message box, as "title: text", closed with OK as it appears.
    QStringList boxes;
    // Filled together with boxes, so the same index in both lists means the same message box.
    QList<QMessageBox::Icon> boxIcons;
    QTimer boxCloser;
    // The operator's work in the next dialog of that name, done once it is up.
    QString dialogName;
    std::function<void(QWidget*)> inDialog;
    bool dialogSeen = false;
    QTimer dialogWatcher;

    // Leaves the console connected, with doorMode as the simulated dispenser's starting mode. Both
    // timers are started before the first click, because a modal dialog would otherwise hold the
    // constructor up with nothing to close it.
    explicit ConnectedConsole(char doorMode) : port(clock, options(doorMode)) {
        QObject::connect(&boxCloser, &QTimer::timeout, [this] {
            // The active modal widget is the topmost one, so a message box opened over a dialog is
            // handled before the dialog beneath it.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.append(box->windowTitle() + QStringLiteral(": ") + box->text());
                boxIcons.append(box->icon());
                box->accept();
            }
        });
        boxCloser.start(10);
        QObject::connect(&dialogWatcher, &QTimer::timeout, [this] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialogSeen && dialog != nullptr && dialog->objectName() == dialogName &&
                dialog->isVisible()) {
                // Set before the action runs, so a later tick that still finds the dialog up does
                // not repeat it.
                dialogSeen = true;
                inDialog(dialog);
            }
        });
        dialogWatcher.start(10);

        console.start();
        QTest::mouseClick(child<QPushButton>(views.startupWindow(), about::Command2),
                          Qt::LeftButton);
        // Needed before click(), which looks its buttons up in this window.
        window = views.mainWindow();
        operate("ComPortSetK7", [](QWidget* dialog) {
            QTest::mouseClick(child<QPushButton>(dialog, comm::Command1), Qt::LeftButton);
        });
        click(fm::ComSetK7);
    }

    // Static because it is called from the constructor's initializer list, while members are still
    // being built.
    static k7::sim::DispenserOptions options(char doorMode) {
        k7::sim::DispenserOptions o;
        o.doorMode = doorMode;
        return o;
    }

    // Call this before the click that opens the dialog. It replaces the previous action and rearms
    // the watcher for one run; name must equal the dialog's object name exactly. Afterwards
    // dialogSeen tells whether the action ran.
    void operate(const QString& name, std::function<void(QWidget*)> action) {
        dialogName = name;
        inDialog = std::move(action);
        dialogSeen = false;
    }
    void click(const QString& button) {
        QTest::mouseClick(child<QPushButton>(window, button), Qt::LeftButton);
    }
};

}  // namespace

void DoorWindowsTest::doorStatusShowsTheDispensersMode() {
    ConnectedConsole live('2');
    QVERIFY(QTest::qWaitForWindowExposed(live.window));
    QVERIFY(child<QPushButton>(live.window, fm::SIK7)->isEnabled());

    QString shown;
    // These flags start at the values that fail the checks below, so a dialog that never came up
    // cannot pass.
    bool filled = false;
    bool closeBox = true;
    bool pollHeldOff = false;
    live.operate("QuelmK7DoorSiForm", [&](QWidget* dialog) {
        auto* label = child<QLabel>(dialog, doorSi::Label1);
        shown = label->text();
        filled = label->autoFillBackground() && label->backgroundRole() == QPalette::Base;
        closeBox = dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint);
        // CommandIdle is read while the dialog is open and again after it has closed: it must be
        // false during the dialog and true afterwards.
        pollHeldOff = !k7::ConsoleInternals(live.console).state().CommandIdle;
        QTest::mouseClick(child<QPushButton>(dialog, doorSi::Command1), Qt::LeftButton);
    });
    live.click(fm::SIK7);

    QVERIFY(live.dialogSeen);
    QCOMPARE(shown, QStringLiteral("Allow the card in and move card To Expansibility "));
    QVERIFY(filled);
    QVERIFY(!closeBox);
    QVERIFY(pollHeldOff);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(k7::ConsoleInternals(live.console).state().CommandIdle);
    // Covers the connecting steps as well, since boxes are collected from the constructor on.
    QCOMPARE(live.boxes, QStringList());
}

// The dispenser starts in mode '0'. Picking the third option and OK leaves '2'. Enter and Escape
// both leave '0', so only the success box tells that Enter sent the setting and Escape did not.
void DoorWindowsTest::doorSetSendsWhatTheOperatorPicks_data() {
    QTest::addColumn<QString>("operatorDoes");
    QTest::addColumn<char>("modeAfter");
    QTest::addColumn<QStringList>("boxes");
    const QStringList success{"Message: Door Setting Success"};
    QTest::newRow("third option and OK, by mouse") << "Option3 OK" << '2' << success;
    QTest::newRow("Enter: OK with the mode as read") << "Enter" << '0' << success;
    QTest::newRow("Escape: Cancel") << "Escape" << '0' << QStringList();
}

void DoorWindowsTest::doorSetSendsWhatTheOperatorPicks() {
    QFETCH(QString, operatorDoes);
    QFETCH(char, modeAfter);
    QFETCH(QStringList, boxes);
    ConnectedConsole live('0');
    QVERIFY(QTest::qWaitForWindowExposed(live.window));

    QString group;
    QStringList captions;
    QStringList selectedAtLoad;
    QStringList selectedBeforeOk;
    // The action only records. A failed check in here would leave the lambda with the dialog still
    // open, and the click that opened it would not return.
    live.operate("QuelmK7DoorSetForm", [&](QWidget* dialog) {
        group = child<QGroupBox>(dialog, doorSet::Frame1)->title();
        const QList<QRadioButton*> options = {child<QRadioButton>(dialog, doorSet::Option1),
                                              child<QRadioButton>(dialog, doorSet::Option2),
                                              child<QRadioButton>(dialog, doorSet::Option3)};
        for (QRadioButton* option : options) {
            captions.append(option->text());
            if (option->isChecked()) {
                selectedAtLoad.append(option->objectName());
            }
        }
        if (operatorDoes == QLatin1String("Option3 OK")) {
            QTest::mouseClick(options.at(2), Qt::LeftButton);
            // Collects every checked option, so the comparison below also fails if the first one
            // stayed selected beside the third.
            for (QRadioButton* option : options) {
                if (option->isChecked()) {
                    selectedBeforeOk.append(option->objectName());
                }
            }
            QTest::mouseClick(child<QPushButton>(dialog, doorSet::Command1), Qt::LeftButton);
        } else if (operatorDoes == QLatin1String("Enter")) {
            // The key goes to the dialog and not to a button, so this tests what the dialog itself
            // makes of Enter and Escape.
            QTest::keyClick(dialog, Qt::Key_Return);
        } else {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
    });
    live.click(fm::INK7);

    QVERIFY(live.dialogSeen);
    QCOMPARE(group, QStringLiteral("Enter Control\n Option"));
    QCOMPARE(captions, (QStringList{"Prohibit the card in",
                                    "Allow the card in and move card to Error Card Bin",
                                    "Allow the card in and move card To Expansibility "}));
    // Mode '0', as set in the simulated dispenser, must appear as the first option before anything
    // is clicked.
    QCOMPARE(selectedAtLoad, QStringList{doorSet::Option1});
    if (operatorDoes == QLatin1String("Option3 OK")) {
        QCOMPARE(selectedBeforeOk, QStringList{doorSet::Option3});
    }
    QCOMPARE(live.boxes, boxes);
    for (QMessageBox::Icon icon : live.boxIcons) {
        QCOMPARE(icon, QMessageBox::Information);
    }
    // Read from the simulated dispenser, not from the form, so it shows that the choice really
    // arrived there, or that nothing changed.
    QCOMPARE(live.port.model().doorMode(), modeAfter);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(k7::ConsoleInternals(live.console).state().CommandIdle);
}

// The style draws the frame and the first caption line as for a one-line caption; the second
// line appears below the first.
void DoorWindowsTest::bothCaptionLinesOfTheGroupAreDrawn() {
    k7::installFontSubstitutes();
    const QFont font = k7::windowFont(QStringLiteral("MS Sans Serif"), 9.75);
    QGroupBox oneLine(QStringLiteral("Enter Control"));
    k7::MultiLineGroupBox twoLines;
    twoLines.setTitle(QStringLiteral("Enter Control\n Option"));
    // The cast gives both entries the same pointer type, without which the braced list has no
    // deducible type. Equal font and size leave the caption handling as the only cause of a
    // difference.
    for (QGroupBox* box : {&oneLine, static_cast<QGroupBox*>(&twoLines)}) {
        box->setFont(font);
        box->resize(396, 148);
    }
    const QImage plain = oneLine.grab().toImage();
    const QImage drawn = twoLines.grab().toImage();
    // The loops below use one pair of coordinates for both images, which needs equal sizes.
    QCOMPARE(drawn.size(), plain.size());

    QStyleOptionGroupBox option;
    option.initFrom(&oneLine);
    // initFrom() copies only the general widget state. Without the text, the style would work out
    // the label rectangle for an empty caption.
    option.text = oneLine.title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect firstLine = oneLine.style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                            QStyle::SC_GroupBoxLabel, &oneLine);
    // The first line's rectangle moved down by its own height: a label on rows 0 to 15 would give
    // rows 16 to 31. The width stays that of "Enter Control", so the second line has to fit within
    // it.
    const QRect secondLine = firstLine.translated(0, firstLine.height());
    const qreal scale = drawn.devicePixelRatio();
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            // The images are in device pixels and the rectangles in logical ones. At a scale of 2,
            // pixel (31, 9) belongs to logical point (15, 4).
            const QPoint logical(qFloor(x / scale), qFloor(y / scale));
            if (drawn.pixel(x, y) == plain.pixel(x, y)) {
                continue;
            }
            // Ends the test at the first differing pixel outside the second line's rectangle.
            QVERIFY2(secondLine.contains(logical), "the frame or the first line differs");
            ++differing;
        }
    }
    // Without this, a box that drew no second line at all would match the plain one and pass.
    QVERIFY(differing > 0);
}

QTEST_MAIN(DoorWindowsTest)
#include "tst_door_windows.moc"
