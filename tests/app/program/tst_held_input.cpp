#include "app/program/console_views.h"
#include "app/views/main_window.h"
#include "app/views/qt_prompts.h"
#include "app/views/startup_window.h"
#include "console/console.h"
#include "console/console_internals.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/fakamain_controls.h"
#include "platform/timers.h"
#include "sim/dispenser_model.h"
#include "sim/simulated_port.h"
#include "support/posted_click.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

namespace fm = k7::FakamainControls;
namespace comm = k7::ComPortSetK7Controls;

// The main window, against the simulated dispenser in real time, while a handler waits on the
// dispenser or a modal dialog is open: it behaves as a window that took no input and was not
// redrawn until the handler was done, except that it stays painted. Input from the mouse or an
// assistive tool behind a modal dialog is dropped; input during a wait waits for the handler and
// is then judged by what the window shows; and what a screen reader reads during the wait is the
// window from before the handler began.
class HeldInputTest : public QObject {
    Q_OBJECT
private slots:
    void windowDuringWaitsAndDialogs_data();
    void windowDuringWaitsAndDialogs();
};

namespace {

template <typename W>
W* child(QWidget* root, const QString& name) {
    return root->findChild<W*>(name);
}

QAccessibleInterface* accessible(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

// As the desktop's accessibility bridge calls them.
void pressThroughAccessibility(QWidget* button) {
    accessible(button)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

void setTextThroughAccessibility(QWidget* widget, const QString& text) {
    accessible(widget)->setText(QAccessible::Value, text);
}

// What a screen reader reads of the window: the Status list, the raw status box and the monitor.
struct Reading {
    QStringList statusLines;
    QString rawStatus;
    QString monitor;

    bool operator==(const Reading& other) const {
        return statusLines == other.statusLines && rawStatus == other.rawStatus &&
               monitor == other.monitor;
    }
};

Reading readThroughAccessibility(QWidget* window) {
    Reading reading;
    QAccessibleInterface* list = accessible(child<QListWidget>(window, fm::ListK71));
    for (int i = 0; i < list->childCount(); ++i) {
        reading.statusLines.append(list->child(i)->text(QAccessible::Name));
    }
    reading.rawStatus =
        accessible(child<QLineEdit>(window, fm::QuelmK7BACKVELUE))->text(QAccessible::Value);
    QAccessibleTextInterface* monitor =
        accessible(child<QPlainTextEdit>(window, QStringLiteral("SDTDText")))->textInterface();
    reading.monitor = monitor->text(0, monitor->characterCount());
    return reading;
}

// Calls into the window from a thread of its own, as the accessibility bridge's messages come in,
// until stopped; the window answers them from its event loop, waits included.
class Bridge {
public:
    explicit Bridge(QObject* receiver, std::function<void()> call)
        : thread_([this, receiver, call = std::move(call)] {
              while (!stop_) {
                  QMetaObject::invokeMethod(receiver, call, Qt::QueuedConnection);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~Bridge() {
        stop_ = true;
        thread_.join();
    }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct ConnectedWindow {
    k7::SystemClock clock;
    k7::QtTimerFactory timers;
    k7::QtPrompts prompts;
    k7::sim::SimulatedPort port{clock};
    k7::Console console{k7::ConsoleSeams{port, clock, timers, prompts}};
    k7::ConsoleViews views{console, prompts};
    k7::MainWindow* window = nullptr;
    QStringList boxes;  // the message boxes closed by closeBoxes
    bool closeBoxes = true;
    QTimer modalWatch;
    // Runs once, in the event loop of the next modal window that opens.
    std::function<void(QWidget*)> onModal;

    ConnectedWindow() {
        QObject::connect(&modalWatch, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) {
                return;
            }
            if (onModal) {
                std::exchange(onModal, {})(modal);
            } else if (auto* box = qobject_cast<QMessageBox*>(modal); box && closeBoxes) {
                boxes.append(box->text());
                box->accept();
            }
        });
        modalWatch.start(20);
        console.start();
        QTest::mouseClick(
            child<QPushButton>(views.startupWindow(), k7::AboutDialogControls::Command2),
            Qt::LeftButton);
        window = views.mainWindow();
        onModal = [](QWidget* dialog) {
            QTest::mouseClick(child<QPushButton>(dialog, comm::Command1), Qt::LeftButton);
        };
        click(fm::ComSetK7);
        // "Record Data": the commands' lines go to the monitor.
        auto* record = child<QCheckBox>(window, fm::Check1);
        QTest::mouseClick(record, Qt::LeftButton, {}, QPoint(6, record->height() / 2));
    }

    QWidget* control(const QString& name) { return child<QWidget>(window, name); }
    void click(const QString& name) {
        QTest::mouseClick(child<QPushButton>(window, name), Qt::LeftButton);
    }
    QString log() { return console.monitor().text(); }
    // A card out at the door: "Dispense(DC)" stays disabled until it is taken or captured.
    bool dispenseACard() {
        click(fm::FakaK7);
        return QTest::qWaitFor(
            [this] {
                return child<QListWidget>(window, fm::ListK71)
                               ->findItems(QStringLiteral("Card Dispense Success"),
                                           Qt::MatchExactly)
                               .size() == 1 &&
                       control(fm::ShoukaK7)->isEnabled() && !control(fm::FakaK7)->isEnabled();
            },
            8000);
    }
    int dispenseCommandsSent() { return log().count(QStringLiteral("SD: 02 44 43 03 ")); }
};

}  // namespace

void HeldInputTest::windowDuringWaitsAndDialogs_data() {
    QTest::addColumn<QString>("during");  // what keeps the window from taking input
    QTest::addColumn<QString>("input");   // what the operator or the assistive tool does
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("expected");
    QTest::newRow("settings dialog open, Press on Comm Close")
        << "settings dialog"
        << "Press" << fm::CloseComK7 << "dropped";
    QTest::newRow("settings dialog open, set text of the monitor") << "settings dialog"
                                                                   << "set text"
                                                                   << "SDTDText"
                                                                   << "dropped";
    QTest::newRow("message box open, Press on Comm Close")
        << "message box"
        << "Press" << fm::CloseComK7 << "dropped";
    QTest::newRow("message box open, set text of the monitor") << "message box"
                                                               << "set text"
                                                               << "SDTDText"
                                                               << "dropped";
    QTest::newRow("Ad. Status(AP) waiting, a screen reader reads")
        << "AP wait"
        << "read" << fm::ListK71 << "as before the handler, then its work";
    QTest::newRow("Ad. Status(AP) waiting, set text of the monitor") << "AP wait"
                                                                     << "set text"
                                                                     << "SDTDText"
                                                                     << "after the handler";
    QTest::newRow("Reset(RS) waiting, Press on Dispense(DC) it has enabled")
        << "Reset wait"
        << "Press" << fm::FakaK7 << "after the handler";
    QTest::newRow("Reset(RS) waiting, click on Dispense(DC) it has enabled")
        << "Reset wait"
        << "mouse click" << fm::FakaK7 << "after the handler";
}

void HeldInputTest::windowDuringWaitsAndDialogs() {
    QFETCH(QString, during);
    QFETCH(QString, input);
    QFETCH(QString, control);
    QFETCH(QString, expected);
    ConnectedWindow live;
    QVERIFY(QTest::qWaitForWindowExposed(live.window));
    QVERIFY(live.port.isOpen());
    QVERIFY(live.control(fm::FakaK7)->isEnabled());
    const QString note = QStringLiteral("checked by hand");
    const auto act = [&] {
        QWidget* target = live.control(control);
        if (input == QLatin1String("Press")) {
            pressThroughAccessibility(target);
        } else if (input == QLatin1String("set text")) {
            setTextThroughAccessibility(target, note);
        } else {
            k7::testing::postClick(*target);
        }
    };

    if (during == QLatin1String("settings dialog") || during == QLatin1String("message box")) {
        QString logWhileOpen;
        bool acted = false;
        live.onModal = [&](QWidget* modal) {
            acted = true;
            logWhileOpen = live.log();
            act();
            // Long enough for the click Qt makes of a Press.
            QTest::qWait(300);
            if (during == QLatin1String("settings dialog")) {
                QTest::mouseClick(child<QPushButton>(modal, comm::Command2), Qt::LeftButton);
            } else {
                qobject_cast<QMessageBox*>(modal)->accept();
            }
        };
        live.click(during == QLatin1String("settings dialog") ? fm::ComSetK7 : fm::RSK7);
        QVERIFY(acted);
        QTest::qWait(300);
        QCOMPARE(expected, QStringLiteral("dropped"));
        // "Comm Close" did not run: the port is open, the commands can be clicked.
        QVERIFY(live.port.isOpen());
        QTRY_VERIFY(live.control(fm::FakaK7)->isEnabled());
        // The text set went nowhere, neither into the log nor into the box.
        QCOMPARE(live.log(), logWhileOpen);
        QVERIFY(!live.log().contains(note));
        QVERIFY(!readThroughAccessibility(live.window).monitor.contains(note));
        return;
    }

    if (during == QLatin1String("AP wait")) {
        // Something to read: the lines of a card dispensed.
        QVERIFY(live.dispenseACard());
        const Reading before = readThroughAccessibility(live.window);
        QVERIFY(!before.statusLines.isEmpty());
        const qsizetype logBefore = live.log().size();
        QList<Reading> duringTheWait;
        int readInThePause = 0;
        bool acted = false;
        bool armed = false;  // the handler of this click, not a poll tick before it
        {
            const Bridge bridge(live.window, [&] {
                if (!armed || k7::ConsoleInternals(live.console).state().CommandIdle) {
                    return;
                }
                if (input == QLatin1String("read")) {
                    duringTheWait.append(readThroughAccessibility(live.window));
                    // The enquiry is out: the handler pauses for the reply.
                    if (live.log().mid(logBefore).contains(QStringLiteral("SD: 05"))) {
                        ++readInThePause;
                    }
                } else if (!acted) {
                    acted = true;
                    act();
                }
            });
            armed = true;
            live.click(fm::APK7);
            armed = false;
        }
        if (input == QLatin1String("read")) {
            QCOMPARE(expected, QStringLiteral("as before the handler, then its work"));
            QVERIFY(readInThePause > 0);
            for (const Reading& reading : duringTheWait) {
                QCOMPARE(reading.statusLines, before.statusLines);
                QCOMPARE(reading.rawStatus, before.rawStatus);
                QCOMPARE(reading.monitor, before.monitor);
            }
            const Reading after = readThroughAccessibility(live.window);
            QVERIFY(!(after == before));
            QCOMPARE(after.statusLines, live.console.mainForm().items(fm::ListK71));
            QCOMPARE(after.rawStatus, live.console.mainForm().text(fm::QuelmK7BACKVELUE));
            QVERIFY(after.monitor.size() > before.monitor.size());
        } else {
            QCOMPARE(expected, QStringLiteral("after the handler"));
            QVERIFY(acted);
            // The handler's lines went in whole; the operator's text replaced them afterwards.
            QTRY_COMPARE(live.log(), note);
            QCOMPARE(readThroughAccessibility(live.window).monitor, note);
        }
        return;
    }

    // Reset enables "Dispense(DC)" before it waits for the dispenser, which stays silent.
    QCOMPARE(during, QStringLiteral("Reset wait"));
    QCOMPARE(expected, QStringLiteral("after the handler"));
    QVERIFY(live.dispenseACard());
    QVERIFY(k7::sim::setFault(live.port.model().faults(), QStringLiteral("no-answer"), true));
    const int sentBefore = live.dispenseCommandsSent();
    bool shownDisabled = false;
    bool acted = false;
    bool armed = false;
    {
        const Bridge bridge(live.window, [&] {
            if (armed && !acted && !k7::ConsoleInternals(live.console).state().CommandIdle) {
                acted = true;
                // The window still shows the button as it was before the handler.
                shownDisabled = !live.control(control)->isEnabled();
                act();
            }
        });
        armed = true;
        live.click(fm::RSK7);
        armed = false;
    }
    QVERIFY(acted);
    QVERIFY(shownDisabled);
    QCOMPARE(live.dispenseCommandsSent(), sentBefore);
    // Once the handler is done, the button is enabled, and the click reaches it once.
    QTRY_COMPARE_WITH_TIMEOUT(live.dispenseCommandsSent(), sentBefore + 1, 3000);
    QTest::qWait(300);
    QCOMPARE(live.dispenseCommandsSent(), sentBefore + 1);
}

QTEST_MAIN(HeldInputTest)
#include "tst_held_input.moc"
