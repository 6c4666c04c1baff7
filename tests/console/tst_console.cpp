/*
 * The console is driven through its windows from start to exit, with the port, the time and the
 * message boxes under the bench's control. The start-up window's Dispenser button opens the main
 * window, which leads to the modal port dialog and to the ways out, each of which must raise
 * quitRequested once. ConsoleInternals gives the tests the flags and timers that the forms do not
 * show. Each spy is made before the action it watches, because a QSignalSpy records only signals
 * sent after its construction.
 */
#include "console/console_internals.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/fakamain_controls.h"
#include "support/console_bench.h"

#include <QSignalSpy>
#include <QTest>

using namespace k7;
using namespace k7::testing;

namespace fm = k7::FakamainControls;
namespace comm = k7::ComPortSetK7Controls;
namespace about = k7::AboutDialogControls;

class ConsoleTest : public QObject {
    Q_OBJECT
private slots:
    void startShowsOnlyTheStartUpWindow();
    void dispenserOpensTheMainWindow();
    void mainWindowInitialState_data();
    void mainWindowInitialState();
    void captionsKeptExactly_data();
    void captionsKeptExactly();
    void cardPathDrawingAtLoad();
    void timersAtLoad();
    void closingTheStartUpWindowEndsTheProgram();
    void commSetupShowsTheDialogModally();
    void exitWithThePortClosed();
    void exitWhileConnectedAndTimersRunning();
    void mainWindowCloseBox();
};

void ConsoleTest::startShowsOnlyTheStartUpWindow() {
    ConsoleBench bench;
    bench.console.start();
    QVERIFY(bench.console.aboutForm().isOpen());
    QVERIFY(!bench.console.mainForm().isOpen());
    QVERIFY(!bench.console.comPortForm().isOpen());
    QCOMPARE(bench.console.aboutForm().text(about::Command2), QStringLiteral("Dispenser"));
    // Showing the start-up window must not touch the line; nothing is sent before the operator
    // asks for it.
    QVERIFY(bench.port.written().isEmpty());
}

void ConsoleTest::dispenserOpensTheMainWindow() {
    ConsoleBench bench;
    QSignalSpy quit(&bench.console, &Console::quitRequested);
    bench.console.start();
    // The flag is false until the main window opens. Checking it here shows that the true value
    // below comes from the click and is not a default.
    QVERIFY(!ConsoleInternals(bench.console).state().CommandIdle);
    bench.console.aboutForm().click(about::Command2);

    QVERIFY(bench.console.mainForm().isOpen());
    QVERIFY(!bench.console.aboutForm().isOpen());
    const MainWindowState& state = ConsoleInternals(bench.console).state();
    QVERIFY(state.CommandIdle);
    QVERIFY(!state.LastOpDispense && !state.LastOpCapture && !state.DispensePending &&
            !state.CapturePending && !state.AutoRunning && !state.AutoModeCapture &&
            !state.AutoModeOut);
    QCOMPARE(state.DispenseType, 0);
    QCOMPARE(state.AutoCount, qint16(0));
    QVERIFY(!ConsoleInternals(bench.console).programState().DispenseAllowed);
    QVERIFY(!ConsoleInternals(bench.console).programState().CaptureAllowed);
    QVERIFY(!bench.port.isOpen());
    // The start-up window closing after "Dispenser" ends nothing.
    bench.console.aboutDialogClosedByOperator();
    QCOMPARE(quit.count(), 0);
}

void ConsoleTest::mainWindowInitialState_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("enabled");

    // The control's name is also the row's name, so a failure tells which control is wrong. The
    // two lists give 12 disabled and 13 enabled rows; a control in neither list is not checked, so
    // a new one has to be added by hand.
    for (const QString& name :
         {fm::FakaK7, fm::ShoukaK7, fm::INK7, fm::RFK7, fm::APK7, fm::SIK7, fm::CSK7, fm::RSK7,
          fm::FCK7, fm::AutofakaK7, fm::AutostopK7, fm::TextK71}) {
        QTest::newRow(qPrintable(name)) << name << false;
    }
    for (const QString& name :
         {fm::ComSetK7, fm::CloseComK7, fm::CLEARDATAK7, fm::Endprg, fm::OptionK72_0,
          fm::OptionK72_1, fm::CheckK71, fm::cmbBautK7, fm::QuelmK7FcAdd, fm::QuelmK7BACKVELUE,
          fm::Check1, fm::ClearSDTDText, fm::SaveSDTDText}) {
        QTest::newRow(qPrintable(name)) << name << true;
    }
}

void ConsoleTest::mainWindowInitialState() {
    QFETCH(QString, control);
    QFETCH(bool, enabled);
    ConsoleBench bench;
    // The window is opened but no port is connected, so the expected values are those the operator
    // meets before the first setup.
    bench.openMainWindow();
    QCOMPARE(bench.console.mainForm().isEnabled(control), enabled);
}

void ConsoleTest::captionsKeptExactly_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    // The form keeps the raw caption. In a button caption a single ampersand marks the shortcut
    // key, so two are needed for one to be displayed.
    QTest::newRow("option with doubled ampersand") << fm::OptionK72_0 << "1 Door && Capture";
    QTest::newRow("fc target") << fm::QuelmK7FcAdd << "To the Door";
    QTest::newRow("baud rate") << fm::cmbBautK7 << "9600";
    QTest::newRow("quantity") << fm::TextK71 << "35";
    QTest::newRow("status label") << fm::QuelmK7BACKLabel << "Click Rf or AP, Return StatusValue";
    QTest::newRow("monitor note")
        << fm::note2 << "The monitor doesn't monitor auto running command of RF or AP.";
    QTest::newRow("status bar") << fm::StatusBarLine << "";
}

void ConsoleTest::captionsKeptExactly() {
    QFETCH(QString, control);
    QFETCH(QString, text);
    // A bare form without a console is enough here: the texts have to be in place from
    // construction, before any handler has run.
    FakamainForm form;
    QCOMPARE(form.text(control), text);
}

void ConsoleTest::cardPathDrawingAtLoad() {
    FakamainForm form;
    QStringList shown;
    for (const QString& line :
         {fm::LineK71,  fm::LineK72,  fm::LineK73,  fm::LineK74,  fm::LineK75,  fm::LineK76,
          fm::LineK77,  fm::LineK78,  fm::LineK79,  fm::LineK710, fm::LineK711, fm::LineK712,
          fm::LineK713, fm::LineK714, fm::LineK715, fm::LineK716, fm::LineK717, fm::LineK718,
          fm::LineK719, fm::LineK720, fm::LineK721, fm::LineK722, fm::LineK723, fm::LineK724}) {
        if (form.isVisible(line)) {
            shown.append(line);
        }
    }
    // Outline, ticks and the six stacker cards; no card in the path.
    QCOMPARE(shown.size(), 18);
    // With the count above this fixes the whole set. There are 24 lines and 18 are shown, so if
    // none of these six is among them, the 18 are exactly the others.
    for (const QString& line :
         {fm::LineK717, fm::LineK718, fm::LineK719, fm::LineK720, fm::LineK721, fm::LineK722}) {
        QVERIFY(!shown.contains(line));
    }
    QVERIFY(!form.isVisible(fm::OutAutoK7));
    QVERIFY(!form.isVisible(fm::RichTextBox1));
    QVERIFY(form.isChecked(fm::OptionK72_0));
    QVERIFY(!form.isChecked(fm::OptionK72_1));
    // The rates are stored as numbers beside the item texts, and their order is checked too.
    QCOMPARE(form.control(fm::cmbBautK7).itemData,
             (QVariantList{1200, 2400, 4800, 9600, 19200, 38400}));
}

void ConsoleTest::timersAtLoad() {
    ConsoleBench bench;
    bench.openMainWindow();
    QVERIFY(!bench.console.readModel().polling());
    // The poll's interval is already set at load although the timer is off, so connecting has only
    // to find it ready.
    QCOMPARE(ConsoleInternals(bench.console).TimerK7().interval(), 100);
    // ConsoleInternals is a temporary here, so these pointers rely on its accessors returning
    // references to timers that live outside it.
    for (Timer* step : {&ConsoleInternals(bench.console).fakatimeK71(),
                        &ConsoleInternals(bench.console).fakatimeK72(),
                        &ConsoleInternals(bench.console).shoukatimeK7()}) {
        QVERIFY(!step->isEnabled());
    }
}

void ConsoleTest::closingTheStartUpWindowEndsTheProgram() {
    ConsoleBench bench;
    QSignalSpy quit(&bench.console, &Console::quitRequested);
    bench.console.start();
    // The main window was never opened, so closing this window leaves nothing to go on with and
    // must quit. After the Dispenser button the same call must not.
    bench.console.aboutDialogClosedByOperator();
    QCOMPARE(quit.count(), 1);
    QVERIFY(!bench.console.aboutForm().isOpen());
    QVERIFY(!bench.console.mainForm().isOpen());
}

void ConsoleTest::commSetupShowsTheDialogModally() {
    ConsoleBench bench;
    bench.openMainWindow();
    // The callback runs while the dialog is up, so what it sees is kept in these locals and
    // checked after the dialog has closed. If the callback never ran, openInside would stay false
    // and the test would fail.
    bool openInside = false;
    QString formName;
    bench.commSetup([&](ComPortSetK7Form& dialog) {
        openInside = dialog.isOpen();
        formName = dialog.objectName();
        dialog.click(comm::Command2);
    });
    QVERIFY(openInside);
    QCOMPARE(formName, QStringLiteral("ComPortSetK7"));
    QVERIFY(!bench.console.comPortForm().isOpen());
    QVERIFY(bench.console.mainForm().isOpen());
}

void ConsoleTest::exitWithThePortClosed() {
    ConsoleBench bench;
    QSignalSpy quit(&bench.console, &Console::quitRequested);
    bench.openMainWindow();
    bench.console.mainForm().click(fm::Endprg);
    QCOMPARE(quit.count(), 1);
    // Leaving with the port closed asks nothing and reports nothing.
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(!bench.console.mainForm().isOpen());
}

void ConsoleTest::exitWhileConnectedAndTimersRunning() {
    ConsoleBench bench;
    QSignalSpy quit(&bench.console, &Console::quitRequested);
    bench.openMainWindow();
    bench.connect();
    QVERIFY(bench.console.readModel().polling());
    // A step is armed by hand, as if an automatic test were waiting for its next card, so that the
    // exit has two running timers to stop.
    ConsoleInternals(bench.console).fakatimeK71().setInterval(3000);
    ConsoleInternals(bench.console).fakatimeK71().setEnabled(true);
    int ticks = 0;
    // Replacing the handlers makes a tick do nothing but count, so a timer that survives the exit
    // shows up in the count and not as some later side effect.
    ConsoleInternals(bench.console).TimerK7().setHandler([&] { ++ticks; });
    ConsoleInternals(bench.console).fakatimeK71().setHandler([&] { ++ticks; });
    // A count other than zero, so that the "0" after the exit proves the statistics were reset.
    bench.console.mainForm().setText(fm::LabelK75, "12");

    bench.console.mainForm().click(fm::Endprg);

    QCOMPARE(quit.count(), 1);
    QVERIFY(!bench.port.isOpen());
    QCOMPARE(bench.console.mainForm().text(fm::LabelK75), QStringLiteral("0"));
    QVERIFY(!bench.console.mainForm().isEnabled(fm::APK7));
    // Ten seconds would hold three of the 3000 ms steps and many polls, so a count of zero means
    // that both timers were really stopped.
    bench.scheduler.runFor(10s);
    QCOMPARE(ticks, 0);
    QVERIFY(bench.prompts.messages.isEmpty());
    // The window closing as the program ends is not a second request.
    bench.console.mainWindowClosedByOperator();
    QCOMPARE(quit.count(), 1);
}

void ConsoleTest::mainWindowCloseBox() {
    ConsoleBench bench;
    QSignalSpy quit(&bench.console, &Console::quitRequested);
    bench.openMainWindow();
    bench.connect();
    // The capture step is armed this time, where the exit button's test arms a dispense step.
    ConsoleInternals(bench.console).shoukatimeK7().setInterval(3000);
    ConsoleInternals(bench.console).shoukatimeK7().setEnabled(true);

    // The close box must clean up as the exit button does: port closed, poll and pending step
    // stopped, and one quit request.
    bench.console.mainWindowClosedByOperator();

    QCOMPARE(quit.count(), 1);
    QVERIFY(!bench.port.isOpen());
    QVERIFY(!bench.console.readModel().polling());
    // Closing the port by itself leaves a running step timer alone, as PortCloseTest shows, so
    // ending the program has to stop it as well.
    QVERIFY(!ConsoleInternals(bench.console).shoukatimeK7().isEnabled());
    QVERIFY(!bench.console.mainForm().isOpen());
}

QTEST_GUILESS_MAIN(ConsoleTest)
#include "tst_console.moc"
