/*
 * Clicks and types in the real main window, with a simulated dispenser behind the port, and
 * compares what the widgets then show. ConnectedWindow brings a test to the connected state: it
 * builds the console and its views, passes the start-up window and accepts the settings dialog.
 * From there a click runs its handler before the next line, while results of the poll are awaited
 * with the QTRY macros, which keep the event loop and its timers running. One test uses a virtual
 * clock instead and hands in the status codes itself, then compares the drawing by its pixels.
 */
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
#include "sim/simulated_port.h"
#include "status/status_codes.h"
#include "support/doubles/virtual_clock.h"
#include "support/doubles/virtual_scheduler.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QtMath>

#include <algorithm>
#include <iterator>

namespace fm = k7::FakamainControls;
namespace comm = k7::ComPortSetK7Controls;
namespace about = k7::AboutDialogControls;

// The main window as the operator uses it, against the simulated dispenser in real time: the
// poll follows the card, the Status list and the drawing show it, the counters add up.
class LiveWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs each private slot as a test of its own, in the order declared here. Each builds
    // a fresh console, so no counter or port state carries over.
    void dispenseAndCaptureThroughTheWindow();
    void positionTypedInLowerCaseIsRefused();
    void resetShowsItsMessage();
    void drawingAfterAFewCodes();
    void automaticTestThroughTheWindow();
    void quietWhileTheStatusStaysTheSame();
};

namespace {

template <typename W>
W* child(QWidget* root, const QString& name) {
    return root->findChild<W*>(name);
}

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(int& paints) : paints_(paints) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints_;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int& paints_;
};

// Member order counts: the port takes the clock, the console takes the port, clock, timers and
// prompts, and the views take the console. Destruction runs backwards, so the views go before the
// console they show.
struct ConnectedWindow {
    k7::SystemClock clock;
    k7::QtTimerFactory timers;
    k7::QtPrompts prompts;
    k7::sim::SimulatedPort port{clock};
    k7::Console console{k7::ConsoleSeams{port, clock, timers, prompts}};
    k7::ConsoleViews views{console, prompts};
    k7::MainWindow* window = nullptr;
    // Every message box shown, closed with OK as it appears.
    QStringList boxes;
    QTimer boxCloser;

    ConnectedWindow() {
        QObject::connect(&boxCloser, &QTimer::timeout, [this] {
            // The cast gives null for no modal widget and for other dialogs, so the settings
            // dialog is left to the code that opened it.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr) {
                boxes.append(box->windowTitle() + QStringLiteral(": ") + box->text());
                box->accept();
            }
        });
        // Started before the first click, because a box blocks the handler that shows it until the
        // box is closed; the timer still fires inside the box's event loop.
        boxCloser.start(20);
        console.start();
        QTest::mouseClick(child<QPushButton>(views.startupWindow(), about::Command2),
                          Qt::LeftButton);
        window = views.mainWindow();
        // Queued before the click on ComSetK7, since that click returns only when the modal dialog
        // has closed. The queued call then runs in the dialog's event loop and presses its
        // Command1.
        QTimer::singleShot(0, [] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                QTest::mouseClick(child<QPushButton>(dialog, comm::Command1), Qt::LeftButton);
            }
        });
        QTest::mouseClick(child<QPushButton>(window, fm::ComSetK7), Qt::LeftButton);
    }

    QStringList statusLines() {
        QStringList lines;
        auto* list = child<QListWidget>(window, fm::ListK71);
        for (int i = 0; i < list->count(); ++i) {
            lines.append(list->item(i)->text());
        }
        return lines;
    }
    QString label(const QString& name) { return child<QLabel>(window, name)->text(); }
    k7::CardPathWidget* drawing() { return window->findChild<k7::CardPathWidget*>(); }
    // The press and release are delivered directly, so the button's handler has finished, with any
    // box it showed closed, when this returns.
    void click(const QString& button) {
        QTest::mouseClick(child<QPushButton>(window, button), Qt::LeftButton);
    }
};

}  // namespace

void LiveWindowTest::dispenseAndCaptureThroughTheWindow() {
    ConnectedWindow live;
    QVERIFY(QTest::qWaitForWindowExposed(live.window));
    QVERIFY(live.console.readModel().polling());
    QVERIFY(child<QPushButton>(live.window, fm::FakaK7)->isEnabled());

    live.click(fm::FakaK7);
    // Checked without waiting: the click itself must block a second dispense, before a poll has
    // answered.
    QVERIFY(!child<QPushButton>(live.window, fm::FakaK7)->isEnabled());
    // LabelK75 counts the commands given, so it already reads 1 here. LabelK76 counts cards
    // dispensed and is read further down, after the success line.
    QCOMPARE(live.label(fm::LabelK75), QStringLiteral("1"));
    QTRY_VERIFY_WITH_TIMEOUT(live.statusLines().contains("Card Is Dispensing"), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(live.statusLines().contains("Card Dispense Success"), 5000);
    QVERIFY(live.statusLines().contains("Card Stopped at the Door"));
    QCOMPARE(live.label(fm::LabelK76), QStringLiteral("1"));
    QCOMPARE(live.label(fm::LabelK78), QStringLiteral("0"));
    QVERIFY(live.drawing()->isLineVisible(fm::LineK722));
    QVERIFY(!live.drawing()->isLineVisible(fm::LineK717));
    QVERIFY(live.drawing()->accessibleDescription().contains("card out of the exit"));
    // A tick later the buttons follow: the card at the door may be captured.
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(live.window, fm::ShoukaK7)->isEnabled(), 2000);
    QVERIFY(!child<QPushButton>(live.window, fm::FakaK7)->isEnabled());

    live.click(fm::ShoukaK7);
    QTRY_VERIFY_WITH_TIMEOUT(live.statusLines().contains("Card Capture Success"), 5000);
    QCOMPARE(live.label(fm::LabelK711), QStringLiteral("1"));
    QCOMPARE(live.label(fm::LabelK712), QStringLiteral("1"));
    QVERIFY(!live.drawing()->isLineVisible(fm::LineK722));
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(live.window, fm::FakaK7)->isEnabled(), 2000);
    QCOMPARE(live.boxes, QStringList());
}

void LiveWindowTest::positionTypedInLowerCaseIsRefused() {
    ConnectedWindow live;
    QVERIFY(QTest::qWaitForWindowExposed(live.window));
    auto* position = child<QComboBox>(live.window, fm::QuelmK7FcAdd);
    position->setFocus();
    position->lineEdit()->selectAll();
    QTest::keyClicks(position, QStringLiteral("to the door"));
    live.click(fm::FCK7);
    // The form must hold the lower-case text, not the item it resembles; the position is then
    // refused because of its case.
    QCOMPARE(live.console.mainForm().text(fm::QuelmK7FcAdd), QStringLiteral("to the door"));
    QCOMPARE(live.boxes, QStringList{"Caution: Please Choose the Dispensing Position"});
    QCOMPARE(live.label(fm::LabelK75), QStringLiteral("0"));
    QVERIFY(child<QPushButton>(live.window, fm::FCK7)->isEnabled());
    QVERIFY(k7::ConsoleInternals(live.console).state().CommandIdle);
}

void LiveWindowTest::resetShowsItsMessage() {
    ConnectedWindow live;
    QVERIFY(QTest::qWaitForWindowExposed(live.window));
    live.click(fm::RSK7);
    // The box shows the lines the handler joined with CR LF.
    QCOMPARE(live.boxes, QStringList{"Message: Reset Success\nChecking Working Situation\n"
                                     "Wait for 2 Sec for Next Operation"});
    // The timer's interval is 1000 ms directly after the reset and comes back to 100 ms while
    // events run. The limit of 3000 ms leaves room for more than one of the long intervals.
    QCOMPARE(k7::ConsoleInternals(live.console).TimerK7().interval(), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(k7::ConsoleInternals(live.console).TimerK7().interval(), 100, 3000);
}

// "Q'ty Setting" ticked with the mouse, a quantity typed, the out mode picked, "Auto Dispense":
// one card goes out and the test stops by itself. The quantity stays readable on either fill.
void LiveWindowTest::automaticTestThroughTheWindow() {
    ConnectedWindow live;
    QVERIFY(QTest::qWaitForWindowExposed(live.window));
    auto* quantity = child<QLineEdit>(live.window, fm::TextK71);
    auto* quantityOn = child<QCheckBox>(live.window, fm::CheckK71);
    // Works out the contrast anew at each call, for the colour group in force then, because the
    // field changes between enabled and disabled during the test.
    const auto readable = [quantity] {
        const QPalette::ColorGroup group =
            quantity->isEnabled() ? QPalette::Active : QPalette::Disabled;
        return k7::CardPathWidget::contrastRatio(quantity->palette().color(group, QPalette::Text),
                                                 quantity->palette().color(group, QPalette::Base));
    };
    const QPalette page = quantity->parentWidget()->palette();
    QVERIFY(!quantity->isEnabled());
    QCOMPARE(quantity->palette().color(QPalette::Disabled, QPalette::Base),
             page.color(QPalette::Window));
    QVERIFY(readable() >= 4.5);

    // Clicks near the left edge, on the indicator. The centre of a wide check box can lie beyond
    // its text, where a click does not toggle it.
    QTest::mouseClick(quantityOn, Qt::LeftButton, {}, QPoint(6, quantityOn->height() / 2));
    QVERIFY(quantityOn->isChecked());
    QVERIFY(quantity->isEnabled());
    QCOMPARE(quantity->palette().color(QPalette::Active, QPalette::Base),
             page.color(QPalette::Base));
    QVERIFY(readable() >= 4.5);
    quantity->setFocus();
    quantity->selectAll();
    QTest::keyClicks(quantity, QStringLiteral("1"));
    auto* outOfDoor = child<QRadioButton>(live.window, fm::OptionK72_1);
    QTest::mouseClick(outOfDoor, Qt::LeftButton, {}, QPoint(6, outOfDoor->height() / 2));
    QVERIFY(outOfDoor->isChecked());

    live.click(fm::AutofakaK7);
    // AutostopK7 is enabled while the automatic test runs, so its turning disabled again marks the
    // end of the run. CloseComK7 must stay out of reach meanwhile.
    QVERIFY(child<QPushButton>(live.window, fm::AutostopK7)->isEnabled());
    QVERIFY(!child<QPushButton>(live.window, fm::CloseComK7)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!child<QPushButton>(live.window, fm::AutostopK7)->isEnabled(), 5000);
    QCOMPARE(live.label(fm::LabelK75), QStringLiteral("1"));
    QCOMPARE(live.label(fm::LabelK76), QStringLiteral("1"));
    QVERIFY(!quantity->isEnabled());
    QVERIFY(readable() >= 4.5);
    QCOMPARE(live.boxes, QStringList());
}

// The frame as the operator sees it after a few status replies: exactly the bars the codes
// leave shown are drawn, in the card colour.
void LiveWindowTest::drawingAfterAFewCodes() {
    // Nothing here advances this clock, so the frame depends on the codes handed in below and not
    // on the timing of a poll.
    k7::VirtualClock clock;
    k7::VirtualScheduler scheduler{clock};
    k7::QtPrompts prompts;
    k7::sim::SimulatedPort port{clock};
    k7::Console console{k7::ConsoleSeams{port, clock, scheduler, prompts}};
    k7::ConsoleViews views{console, prompts};
    console.start();
    QTest::mouseClick(child<QPushButton>(views.startupWindow(), about::Command2), Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(views.mainWindow()));
    k7::CardPathWidget* frame = views.mainWindow()->findChild<k7::CardPathWidget*>();

    k7::ConsoleInternals(console).state().DispenseType = 5;         // "To the Door"
    console.statusCodes().AP_Status_ProcessK7("0", "0", "0", "4");  // a card waits at sensor 3
    console.statusCodes().AP_Status_ProcessK7("0", "0", "1", "1");  // pre-empty, card at the door
    console.statusCodes().AP_Status_ProcessK7("0", "8", "0", "8");  // running: nothing changes
    // The window takes what the replies left when it can next paint.
    QCoreApplication::processEvents();

    struct Bar {
        QString name;
        int x1, x2, y;  // twips
    };
    // At 15 twips to a pixel, the first bar runs from x 112 to 144 at y 24. Along y 1560
    // neighbouring bars overlap, which the check below has to allow for.
    const Bar bars[] = {
        {fm::LineK711, 1680, 2160, 360},  {fm::LineK712, 1680, 2160, 600},
        {fm::LineK713, 1680, 2160, 840},  {fm::LineK714, 1680, 2160, 1080},
        {fm::LineK715, 1680, 2160, 1320}, {fm::LineK716, 1680, 2160, 1560},
        {fm::LineK717, 2040, 2640, 1560}, {fm::LineK718, 2625, 3225, 1560},
        {fm::LineK719, 2880, 3480, 1560}, {fm::LineK720, 3120, 3720, 1560},
        {fm::LineK721, 3360, 3960, 1560}, {fm::LineK722, 3600, 4200, 1560},
    };
    const QStringList shown = {fm::LineK714, fm::LineK715, fm::LineK716, fm::LineK722};
    const QImage image = frame->grab().toImage();
    const qreal scale = image.devicePixelRatio();
    const QColor card = k7::CardPathWidget::cardColour(frame->palette());
    for (const Bar& bar : bars) {
        // Samples the middle of the bar. A hidden bar can still show the card colour there if a
        // visible neighbour covers it: LineK721 has its middle at 3660, inside LineK722's 3600 to
        // 4200, so covered is true although LineK721 is hidden.
        const int x = (bar.x1 + bar.x2) / 2;
        const bool covered = std::any_of(std::begin(bars), std::end(bars), [&](const Bar& other) {
            return shown.contains(other.name) && other.y == bar.y && other.x1 <= x && x <= other.x2;
        });
        QCOMPARE(frame->isLineVisible(bar.name), shown.contains(bar.name));
        // Half a pixel is added to hit the pixel's centre, then the device ratio is applied. For x
        // 3660 that is 244.5, so column 244 at ratio 1 and 489 at ratio 2.
        const QColor seen =
            image.pixelColor(qFloor((x / 15 + 0.5) * scale), qFloor((bar.y / 15 + 0.5) * scale));
        QVERIFY2((seen == card) == covered, qPrintable(bar.name));
    }
}

// With a card waiting at the door the poll reads the same status over and over: the Status
// list, the counters and the drawing stay untouched, so a screen reader hears of no change. A
// change of status still shows at once.
void LiveWindowTest::quietWhileTheStatusStaysTheSame() {
    ConnectedWindow live;
    QVERIFY(QTest::qWaitForWindowExposed(live.window));
    live.click(fm::FakaK7);
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(live.window, fm::ShoukaK7)->isEnabled(), 5000);
    QVERIFY(live.statusLines().contains("Card Stopped at the Door"));
    const QStringList linesAtTheDoor = live.statusLines();

    // Comparing the lines alone would miss a list that was cleared and filled with the same text.
    // The four spies catch that.
    QAbstractItemModel* lines = child<QListWidget>(live.window, fm::ListK71)->model();
    QSignalSpy inserted(lines, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(lines, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(lines, &QAbstractItemModel::modelReset);
    QSignalSpy edited(lines, &QAbstractItemModel::dataChanged);
    int repaints = 0;
    PaintCounter counter(repaints);
    for (const QString& name : {fm::LabelK75, fm::LabelK76, fm::LabelK711, fm::LabelK712}) {
        child<QLabel>(live.window, name)->installEventFilter(&counter);
    }
    live.drawing()->installEventFilter(&counter);
    int polls = 0;
    // The lambda refers to the local polls, so the trace is taken off again before the test goes
    // on.
    live.port.model().setTrace(
        [&polls](k7::Clock::Micros, bool fromHost, const QByteArray& bytes, const QString&) {
            // The literal is split because a hex escape takes every hex digit that follows:
            // joined, the A would become part of the escape.
            if (fromHost && bytes.startsWith("\x02"
                                             "AP")) {
                ++polls;
            }
        });
    // Five polls must have gone out, or the zero counts below would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(polls >= 5, 5000);
    live.port.model().setTrace({});

    QCOMPARE(live.statusLines(), linesAtTheDoor);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(edited.count(), 0);
    QCOMPARE(repaints, 0);

    // The counterpart: a real change must reach the same list, which also shows that the spy on
    // inserted rows works.
    live.click(fm::ShoukaK7);
    QTRY_VERIFY_WITH_TIMEOUT(live.statusLines().contains("Card Capture Success"), 5000);
    QVERIFY(inserted.count() > 0);
    QCOMPARE(live.boxes, QStringList());
}

QTEST_MAIN(LiveWindowTest)
#include "tst_live_window.moc"
