#include "app/views/main_window.h"
#include "console/console_internals.h"
#include "forms/fakamain_controls.h"
#include "sim/dispenser_model.h"
#include "status/background_poll.h"
#include "support/console_bench.h"
#include "support/simulated_console.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

using namespace k7;
using namespace k7::testing;
using namespace std::chrono_literals;

namespace fm = k7::FakamainControls;

namespace {

const QString kLine = fm::DiagnosticsLine;

QString diagnosticsLine(Console& console) {
    return console.mainForm().text(kLine);
}

// Every line the status bar showed, in order.
void recordLines(Console& console, QStringList& shown) {
    QObject::connect(&console.mainForm(), &Form::controlChanged,
                     [&console, &shown](const QString& name) {
                         if (name == kLine) {
                             shown.append(diagnosticsLine(console));
                         }
                     });
}

// The whole console on the simulated dispenser, connected, with the poll held so that only
// the test's clicks talk to the dispenser.
struct QuietLine : SimulatedConsole {
    QuietLine() {
        commSetup();
        ConsoleInternals(console).TimerK7().setEnabled(false);
    }
    void inject(const char* fault) { QVERIFY(sim::setFault(port.model().faults(), fault, true)); }
};

}  // namespace

class LineDiagnosticsTest : public QObject {
    Q_OBJECT
private slots:
    void oddReplyInTheStatusBar_data();
    void oddReplyInTheStatusBar();
    void refusedOrLateAcknowledge_data();
    void refusedOrLateAcknowledge();
    void acknowledgeReadAfterTheDeadline();
    void countStartsOverOnConnecting();
    void watchingChangesNothing_data();
    void watchingChangesNothing();
    void mainWindowShowsTheLineOnTheRightOfTheStatusBar();
    void anUnansweredCommandIsNamedBesideTheOddReplies();
};

// Replies the console interprets whatever their end byte and block check hold. Byte values
// are two hexadecimal digits, as in the monitor.
void LineDiagnosticsTest::oddReplyInTheStatusBar_data() {
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("line");

    QTest::newRow("poll, block check")
        << "poll" << QByteArray("AP") << QByteArray::fromHex("025346303030300315")
        << "AP reply: block check 15, expected 14 (1 odd reply since connecting)";
    QTest::newRow("Ad. Status(AP), end byte")
        << fm::APK7 << QByteArray("AP") << QByteArray::fromHex("025346303030300014")
        << "AP reply: end byte 00, expected 03 (1 odd reply since connecting)";
    QTest::newRow("Status(RF), both")
        << fm::RFK7 << QByteArray("RF") << QByteArray::fromHex("0253463030300000")
        << "RF reply: end byte 00, expected 03; block check 00, expected 24 (1 odd reply since "
           "connecting)";
    QTest::newRow("good reply") << fm::APK7 << QByteArray("AP")
                                << QByteArray::fromHex("025346303030300314") << "";
    // Not interpreted, so not judged: the console drops it as it always has.
    QTest::newRow("a byte short") << fm::APK7 << QByteArray("AP")
                                  << QByteArray::fromHex("0253463030303003") << "";
}

void LineDiagnosticsTest::oddReplyInTheStatusBar() {
    QFETCH(QString, trigger);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(QString, line);
    ConsoleBench bench;
    bench.openMainWindow();
    bench.connect();
    bench.replies.insert(command, reply);
    if (trigger == QLatin1String("poll")) {
        bench.console.poll().TimerK7_Timer();
    } else {
        bench.console.mainForm().click(trigger);
    }
    QCOMPARE(diagnosticsLine(bench.console), line);
    QCOMPARE(bench.console.diagnostics().oddReplies(), line.isEmpty() ? 0 : 1);
    QVERIFY(!bench.console.monitor().text().contains(QStringLiteral("expected")));
}

// Two status clicks on the simulated dispenser with the fault on: what the status bar shows
// after each. A late acknowledge is only known once the next exchange reads it.
void LineDiagnosticsTest::refusedOrLateAcknowledge_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("afterFirst");
    QTest::addColumn<QString>("afterSecond");

    QTest::newRow("nak") << "nak"
                         << "AP command: NAK instead of acknowledge (1 odd reply since connecting)"
                         << "RF command: NAK instead of acknowledge (2 odd replies since "
                            "connecting)";
    QTest::newRow("late-ack")
        << "late-ack"
        << ""
        << "AP command: acknowledge after the deadline (1 odd reply since connecting)";
}

void LineDiagnosticsTest::refusedOrLateAcknowledge() {
    QFETCH(QString, fault);
    QFETCH(QString, afterFirst);
    QFETCH(QString, afterSecond);
    QuietLine live;
    live.inject(qPrintable(fault));
    live.form().click(fm::APK7);
    QCOMPARE(diagnosticsLine(live.console), afterFirst);
    live.form().click(fm::RFK7);
    QCOMPARE(diagnosticsLine(live.console), afterSecond);
    QVERIFY(live.prompts.messages.isEmpty());
}

// The acknowledge is there, but reading it ends past the deadline: the exchange refuses it.
void LineDiagnosticsTest::acknowledgeReadAfterTheDeadline() {
    ConsoleBench bench;
    bench.openMainWindow();
    bench.connect();
    bench.port.readAllTakes = 3s;
    bench.console.mainForm().click(fm::APK7);
    QCOMPARE(diagnosticsLine(bench.console),
             QStringLiteral(
                 "AP command: acknowledge after the deadline (1 odd reply since connecting)"));
}

void LineDiagnosticsTest::countStartsOverOnConnecting() {
    ConsoleBench bench;
    bench.openMainWindow();
    bench.connect();
    bench.replies.insert("AP", QByteArray::fromHex("025346303030300315"));
    bench.console.mainForm().click(fm::APK7);
    bench.console.mainForm().click(fm::APK7);
    QCOMPARE(diagnosticsLine(bench.console),
             QStringLiteral("AP reply: block check 15, expected 14 (2 odd replies since "
                            "connecting)"));

    // Closing the port leaves the line; connecting again starts it over.
    bench.console.mainForm().click(fm::CloseComK7);
    QVERIFY(!diagnosticsLine(bench.console).isEmpty());
    bench.commSetup();
    QVERIFY(bench.console.mainForm().isEnabled(fm::APK7));
    QCOMPARE(diagnosticsLine(bench.console), QString());
    QCOMPARE(bench.console.diagnostics().oddReplies(), 0);

    bench.console.mainForm().click(fm::APK7);
    QCOMPARE(diagnosticsLine(bench.console),
             QStringLiteral("AP reply: block check 15, expected 14 (1 odd reply since "
                            "connecting)"));
}

// An automatic test and the poll on the simulated dispenser, the fault switched on once the
// test runs, then healed: watched and unwatched, the console writes the same bytes at the same
// moments and shows the same monitor log, statistics, status lines and boxes.
void LineDiagnosticsTest::watchingChangesNothing_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("seen");

    QTest::newRow("bad-bcc") << "bad-bcc"
                             << QStringList{"AP reply: block check", "RF reply: block check"};
    QTest::newRow("nak") << "nak" << QStringList{"command: NAK instead of acknowledge"};
    QTest::newRow("late-ack") << "late-ack"
                              << QStringList{"command: acknowledge after the deadline"};
}

void LineDiagnosticsTest::watchingChangesNothing() {
    QFETCH(QString, fault);
    QFETCH(QStringList, seen);

    struct Run {
        SimulatedConsole live;
        QList<QPair<qint64, QByteArray>> sent;
        QStringList shown;

        explicit Run(bool watched) {
            if (!watched) {
                live.console.link().setDiagnostics(nullptr);
            }
            live.port.model().setTrace(
                [this](sim::Micros at, bool fromHost, const QByteArray& bytes, const QString&) {
                    if (fromHost) {
                        sent.append({at.count(), bytes});
                    }
                });
            recordLines(live.console, shown);
        }

        void play(const QString& fault) {
            live.commSetup();
            FakamainForm& form = live.form();
            form.setChecked(fm::CheckK71, true);
            form.click(fm::CheckK71);
            form.setText(fm::TextK71, "3");
            form.click(fm::AutofakaK7);
            live.scheduler.runFor(2s);
            QVERIFY(sim::setFault(live.port.model().faults(), fault, true));
            live.scheduler.runFor(20s);
            live.port.model().faults() = sim::DispenserFaults{};
            live.scheduler.runFor(10s);
        }
    };

    Run watched(true);
    Run unwatched(false);
    watched.play(fault);
    unwatched.play(fault);

    QCOMPARE(watched.sent, unwatched.sent);
    QCOMPARE(watched.live.console.monitor().text(), unwatched.live.console.monitor().text());
    QCOMPARE(watched.live.statistics(), unwatched.live.statistics());
    QCOMPARE(watched.live.lines(), unwatched.live.lines());
    QCOMPARE(watched.live.prompts.messages.size(), unwatched.live.prompts.messages.size());
    QVERIFY(!watched.live.console.monitor().text().contains(QStringLiteral("expected")));

    QVERIFY(unwatched.shown.isEmpty());
    QVERIFY(watched.live.console.diagnostics().oddReplies() > 0);
    for (const QString& kind : seen) {
        QVERIFY2(std::any_of(watched.shown.cbegin(), watched.shown.cend(),
                             [&kind](const QString& line) { return line.contains(kind); }),
                 qPrintable(kind + QStringLiteral(" in ") + watched.shown.join(" / ")));
    }
}

void LineDiagnosticsTest::mainWindowShowsTheLineOnTheRightOfTheStatusBar() {
    QuietLine live;
    MainWindow window(live.form(), live.console.monitor());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* diagnostics = window.findChild<QLabel*>(kLine);
    auto* failures = window.findChild<QLabel*>(fm::StatusBarLine);
    QVERIFY(diagnostics != nullptr && failures != nullptr);
    QCOMPARE(diagnostics->parentWidget(), window.statusBar());
    QVERIFY(diagnostics->text().isEmpty());

    live.inject("bad-bcc");
    QTest::mouseClick(window.findChild<QPushButton*>(fm::APK7), Qt::LeftButton);
    // The status "0000" checks to 14; the dispenser's wrong check byte is 14 XOR 55.
    QCOMPARE(diagnostics->text(),
             QStringLiteral("AP reply: block check 41, expected 14 (1 odd reply since "
                            "connecting)"));
    QVERIFY(failures->text().isEmpty());
    QVERIFY(diagnostics->isVisible());
    QVERIFY(diagnostics->geometry().left() > failures->geometry().left());
}

// A dispenser that swallows a command: the status bar names it, beside the odd replies and
// readable by a screen reader, until the next connection.
void LineDiagnosticsTest::anUnansweredCommandIsNamedBesideTheOddReplies() {
    QuietLine live;
    MainWindow window(live.form(), live.console.monitor());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* unanswered = window.findChild<QLabel*>(fm::UnansweredLine);
    auto* diagnostics = window.findChild<QLabel*>(kLine);
    QVERIFY(unanswered != nullptr && diagnostics != nullptr);
    QCOMPARE(unanswered->parentWidget(), window.statusBar());

    live.inject("nak");
    QTest::mouseClick(window.findChild<QPushButton*>(fm::APK7), Qt::LeftButton);
    QVERIFY(unanswered->text().isEmpty());
    QVERIFY(sim::setFault(live.port.model().faults(), "nak", false));
    live.inject("no-answer");
    QTest::mouseClick(window.findChild<QPushButton*>(fm::FakaK7), Qt::LeftButton);
    QCOMPARE(unanswered->text(), QStringLiteral("DC: no answer within 2 s"));
    QCOMPARE(QAccessible::queryAccessibleInterface(unanswered)->text(QAccessible::Description),
             unanswered->text());
    QCOMPARE(diagnostics->text(),
             QStringLiteral("AP command: NAK instead of acknowledge (1 odd reply since "
                            "connecting)"));
    QVERIFY(unanswered->isVisible() && diagnostics->isVisible());
    QVERIFY(unanswered->geometry().right() < diagnostics->geometry().left());

    QVERIFY(sim::setFault(live.port.model().faults(), "no-answer", false));
    live.commSetup();
    QTRY_COMPARE(unanswered->text(), QString());
}

QTEST_MAIN(LineDiagnosticsTest)
#include "tst_line_diagnostics.moc"
