// The console in real windows on an X display of its own (Xvfb), with the event loop a Linux
// desktop gives it (GLib's), clicked by an outside program (xdotool) the way an operator's
// mouse clicks reach it: through the display, while the background poll keeps talking to the
// dispenser.

#include "app/program/console_views.h"
#include "app/views/main_window.h"
#include "app/views/qt_prompts.h"
#include "console/console.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/fakamain_controls.h"
#include "platform/clock.h"
#include "platform/timers.h"
#include "sim/simulated_port.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>

namespace fm = k7::FakamainControls;
namespace comm = k7::ComPortSetK7Controls;
namespace about = k7::AboutDialogControls;

namespace {

// An X server of the test's own; nothing when Xvfb or xdotool is missing.
struct OwnDisplay {
    QProcess server;
    QString name;

    bool start() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            return false;
        }
        for (int number = 91; number < 120; ++number) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) {
                continue;
            }
            name = QStringLiteral(":%1").arg(number);
            server.start(xvfb, {name, QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
            // Ready once its socket is there.
            server.waitForStarted(5000);
            for (int i = 0; i < 100 && server.state() == QProcess::Running; ++i) {
                if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
                    return true;
                }
                QThread::msleep(50);
            }
            server.kill();
            server.waitForFinished();
        }
        name.clear();
        return false;
    }
    ~OwnDisplay() {
        server.terminate();
        server.waitForFinished(3000);
    }
};

bool haveDisplay = false;

}  // namespace

class ClicksFromADisplayTest : public QObject {
    Q_OBJECT
private slots:
    void clicksAreHandledWhileThePollRuns();
};

namespace {

// A left click on a widget, sent through the X server.
void clickThroughTheDisplay(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(at.x()),
                       QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
}

}  // namespace

void ClicksFromADisplayTest::clicksAreHandledWhileThePollRuns() {
    if (!haveDisplay) {
        QSKIP("needs Xvfb and xdotool (scripts/install-deps.sh installs them)");
    }
    k7::SystemClock clock;
    k7::QtTimerFactory timers;
    k7::QtPrompts prompts;
    k7::sim::SimulatedPort port(clock);
    k7::Console console(k7::ConsoleSeams{port, clock, timers, prompts});
    k7::ConsoleViews views(console, prompts);
    console.start();
    console.aboutForm().click(about::Command2);
    // "Comm Setup" and OK, without the modal dialog.
    console.comPortForm().click(comm::Command1);
    QVERIFY(console.readModel().polling());
    k7::MainWindow* window = views.mainWindow();
    QVERIFY(window != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTest::qWait(600);  // a few polls

    auto* dispense = window->findChild<QPushButton*>(fm::FakaK7);
    QVERIFY(dispense != nullptr && dispense->isEnabled());
    clickThroughTheDisplay(dispense);
    QTRY_COMPARE_WITH_TIMEOUT(console.mainForm().text(fm::LabelK75), QStringLiteral("1"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(
        console.mainForm().items(fm::ListK71).contains("Card Dispense Success"), 5000);

    // The monitor page's tab, still with the poll running.
    auto* tabs = window->findChild<QTabWidget*>();
    QVERIFY(tabs != nullptr);
    QTabBar* bar = tabs->tabBar();
    const QPoint at = bar->mapToGlobal(bar->tabRect(1).center());
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(at.x()),
                       QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    QTRY_COMPARE_WITH_TIMEOUT(tabs->currentIndex(), 1, 5000);
    QVERIFY(console.readModel().polling());
    console.mainWindowClosedByOperator();
}

int main(int argc, char* argv[]) {
    OwnDisplay display;
    haveDisplay = display.start();
    if (haveDisplay) {
        // The platform and the event loop of a desktop session.
        qputenv("DISPLAY", display.name.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qunsetenv("QT_NO_GLIB");
    }
    QApplication application(argc, argv);
    ClicksFromADisplayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clicks_from_a_display.moc"
