// Starting and stopping a line capture from the monitor box's context menu, in the real
// windows on the simulated dispenser, the file chosen in the real save dialog and read back with
// tshark.

#include "app/program/console_views.h"
#include "app/views/line_capture_menu.h"
#include "app/views/main_window.h"
#include "app/views/qt_prompts.h"
#include "app/views/startup_window.h"
#include "console/console.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/fakamain_controls.h"
#include "link/capturing_serial_port.h"
#include "link/frame.h"
#include "platform/clock.h"
#include "platform/timers.h"
#include "sim/simulated_port.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace fm = k7::FakamainControls;

namespace {

// The whole console with its windows, on the system clock and the simulated dispenser, the
// line capture in front of the port as the program has it.
struct RunningConsole {
    k7::SystemClock clock;
    k7::QtTimerFactory timers;
    k7::QtPrompts prompts;
    k7::sim::SimulatedPort simulated{clock};
    k7::CapturingSerialPort port{simulated, QStringLiteral("k7console 0.1"),
                                 [](int) { return QStringLiteral("simulator"); }};
    k7::Console console{k7::ConsoleSeams{port, clock, timers, prompts}};
    k7::ConsoleViews views{console, prompts};
    k7::LineCaptureMenu menu{port, prompts};

    RunningConsole() { console.start(); }

    k7::MainWindow* openMainWindow() {
        QTest::mouseClick(
            views.startupWindow()->findChild<QPushButton*>(k7::AboutDialogControls::Command2),
            Qt::LeftButton);
        k7::MainWindow* window = views.mainWindow();
        if (window == nullptr || !QTest::qWaitForWindowExposed(window)) {
            return nullptr;
        }
        menu.attach(*window);
        return window;
    }
};

// Acts on the modal dialog once it is up (the save dialog opens after the menu has closed).
// The action tells whether it found its dialog.
void onceADialogIsUp(const std::function<bool()>& act) {
    auto* poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, act] {
        if (act() || ++*tries > 250) {
            poll->deleteLater();
            poll->stop();
        }
    });
    poll->start(20);
}

// Right-clicks the monitor box and clicks the entry whose text starts so; false when the menu
// did not come up or the entry is not there or not enabled.
bool chooseFromContextMenu(QPlainTextEdit* box, const QString& entry) {
    bool chosen = false;
    bool looked = false;
    // The menu may be modal (exec) or a popup that returns at once: the entry is looked for
    // from the event loop either way.
    QTimer::singleShot(0, [&] {
        looked = true;
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            return;
        }
        for (QAction* action : menu->actions()) {
            if (action->text().startsWith(entry) && action->isEnabled()) {
                chosen = true;
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        menu->close();
    });
    const QPoint at(20, 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, box->viewport()->mapToGlobal(at));
    QApplication::sendEvent(box->viewport(), &event);
    if (!QTest::qWaitFor([&looked] { return looked; }, 2000)) {
        return false;
    }
    return chosen;
}

QStringList comments(const QString& path) {
    QProcess tshark;
    tshark.start(QStringLiteral("tshark"),
                 {QStringLiteral("-r"), path, QStringLiteral("-T"), QStringLiteral("fields"),
                  QStringLiteral("-e"), QStringLiteral("frame.comment"), QStringLiteral("-e"),
                  QStringLiteral("data.data")});
    if (!tshark.waitForFinished(60000) || tshark.exitCode() != 0) {
        return {QStringLiteral("tshark failed: ") + tshark.readAllStandardError()};
    }
    return QString::fromUtf8(tshark.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

class LineCaptureMenuTest : public QObject {
    Q_OBJECT
private slots:
    void startAndStopFromTheMonitorBox();
};

void LineCaptureMenuTest::startAndStopFromTheMonitorBox() {
    QTemporaryDir folder;
    RunningConsole running;
    k7::MainWindow* window = running.openMainWindow();
    QVERIFY(window != nullptr);
    auto* box = window->findChild<QPlainTextEdit*>(QStringLiteral("SDTDText"));
    auto* note = window->findChild<QLabel*>(QStringLiteral("LineCaptureNote"));
    QVERIFY(box != nullptr && note != nullptr);
    QVERIFY(!note->isVisible());
    QVERIFY2(!chooseFromContextMenu(box, k7::LineCaptureMenu::kStopEntry), "nothing to stop yet");

    const QString path = folder.filePath(QStringLiteral("bench.pcapng"));
    bool dialogSeen = false;
    int saveTries = 0;
    onceADialogIsUp([&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return false;
        }
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QPushButton* save = buttons != nullptr ? buttons->button(QDialogButtonBox::Save) : nullptr;
        if (saveTries == 0) {
            dialog->selectFile(path);
        }
        // The name is typed as an operator would. On a busy machine the dialog may still be
        // reading the folder when it shows, and clear the box once it has: the name is typed
        // again then, and Save clicked once the dialog has taken it.
        if (name != nullptr && save != nullptr && !save->isEnabled() && ++saveTries < 250) {
            if (name->text().isEmpty()) {
                QTest::keyClicks(name, path);
            }
            return false;
        }
        dialogSeen = true;
        if (save != nullptr) {
            QTest::mouseClick(save, Qt::LeftButton);
        }
        if (QApplication::activeModalWidget() == dialog) {
            dialog->reject();
        }
        return true;
    });
    QVERIFY(chooseFromContextMenu(box, k7::LineCaptureMenu::kStartEntry));
    QVERIFY(dialogSeen);
    QVERIFY(running.port.isCapturing());
    QCOMPARE(running.port.capturePath(), path);
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QStringLiteral("Capturing the line to bench.pcapng"));
    QVERIFY(!chooseFromContextMenu(box, k7::LineCaptureMenu::kStartEntry));

    // "Comm Setup" and OK connect; the detection's status request goes out on the line.
    onceADialogIsUp([] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr) {
            return false;
        }
        QTest::mouseClick(dialog->findChild<QPushButton*>(k7::ComPortSetK7Controls::Command1),
                          Qt::LeftButton);
        return true;
    });
    QTest::mouseClick(window->findChild<QPushButton*>(fm::ComSetK7), Qt::LeftButton);
    QTRY_VERIFY(running.port.isOpen());

    QVERIFY(chooseFromContextMenu(box, k7::LineCaptureMenu::kStopEntry));
    QVERIFY(!running.port.isCapturing());
    QVERIFY(!note->isVisible());

    const QStringList read = comments(path);
    QVERIFY2(read.size() >= 5, qPrintable(read.join('\n')));
    QCOMPARE(read.first(), QStringLiteral("capture started\t"));
    QCOMPARE(read.at(1), QStringLiteral("opened simulator at 9600n81\t"));
    QVERIFY(read.contains("\t" + k7::buildCommandFrame("AP").toHex()));
    QCOMPARE(read.last(), QStringLiteral("capture stopped\t"));
}

QTEST_MAIN(LineCaptureMenuTest)
#include "tst_line_capture_menu.moc"
