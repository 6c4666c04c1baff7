#include "console/console_internals.h"
#include "forms/fakamain_controls.h"
#include "support/simulated_console.h"

#include <QTest>

using namespace k7;
using namespace std::chrono_literals;

namespace fm = k7::FakamainControls;

// The whole console against the simulated dispenser on virtual time: a command, the poll
// following the card, the Status list, the drawing and the counters.
class LiveConsoleTest : public QObject {
    Q_OBJECT
private slots:
    void dispenseThenCapture();
    void dispenseToEachPosition_data();
    void dispenseToEachPosition();
    void jamIsCountedAndHoldsTheButtons();
    void resetDelaysTheFirstPoll();
    void pollFailsQuietlyWhenTheDispenserGoesSilent();
    void quickSecondDispenseShowsItsLineTwice();
    void statusRfClosesACaptureWithoutCountingIt();
};

namespace {

struct LiveBench : testing::SimulatedConsole {
    explicit LiveBench(sim::DispenserOptions options = {}) : SimulatedConsole(options) {
        commSetup();
    }

    // Runs the timers until the Status list shows the line, for at most the given time.
    bool runUntilLine(const QString& line, Clock::Micros limit = 5s) {
        return scheduler.runUntil([this, &line] { return lines().contains(line); },
                                  clock.monotonic() + limit);
    }

    // The card places of the path that show a card.
    QStringList cardsInPath() {
        QStringList shown;
        for (const QString& name :
             {fm::LineK717, fm::LineK718, fm::LineK719, fm::LineK720, fm::LineK721, fm::LineK722}) {
            if (form().isVisible(name)) {
                shown.append(name);
            }
        }
        return shown;
    }
};

}  // namespace

void LiveConsoleTest::dispenseThenCapture() {
    LiveBench bench;
    QVERIFY(bench.console.readModel().polling());
    bench.form().click(fm::FakaK7);
    QVERIFY(!bench.form().isEnabled(fm::FakaK7));
    QCOMPARE(bench.form().text(fm::LabelK75), QStringLiteral("1"));

    QVERIFY(bench.runUntilLine("Card Is Dispensing", 1s));
    QVERIFY(bench.runUntilLine("Card Dispense Success"));
    QCOMPARE(bench.lines(), (QStringList{"Card Dispense Success", "Card Stopped at the Door"}));
    QCOMPARE(bench.cardsInPath(), QStringList{fm::LineK722});
    QCOMPARE(bench.statistics(), QStringLiteral("1 1 0 0 | 0 0 0 0"));
    // The next tick follows the flags: the card at the door may be captured, not dispensed.
    bench.scheduler.runFor(300ms);
    QVERIFY(!bench.form().isEnabled(fm::FakaK7));
    QVERIFY(bench.form().isEnabled(fm::ShoukaK7));
    // The success line stays while nothing else happens; nothing is counted twice.
    QVERIFY(bench.lines().contains("Card Dispense Success"));
    QCOMPARE(bench.statistics(), QStringLiteral("1 1 0 0 | 0 0 0 0"));

    bench.form().click(fm::ShoukaK7);
    QVERIFY(bench.runUntilLine("Card Capture Success"));
    QCOMPARE(bench.lines(), QStringList{"Card Capture Success"});
    QCOMPARE(bench.cardsInPath(), QStringList{});
    QCOMPARE(bench.statistics(), QStringLiteral("1 1 0 0 | 0 0 1 1"));
    bench.scheduler.runFor(300ms);
    QVERIFY(bench.form().isEnabled(fm::FakaK7));
    QVERIFY(!bench.form().isEnabled(fm::ShoukaK7));
    QVERIFY(bench.prompts.messages.isEmpty());
    QCOMPARE(bench.port.model().binCards(), 1);
}

void LiveConsoleTest::dispenseToEachPosition_data() {
    QTest::addColumn<QString>("position");
    QTest::addColumn<QStringList>("drawn");
    QTest::addColumn<QString>("line");
    QTest::newRow("Stop at Sensor 3")
        << "Stop at Sensor 3" << QStringList{fm::LineK717} << "Waiting for Dispensing";
    QTest::newRow("Stop at Sensor 2") << "Stop at Sensor 2" << QStringList{fm::LineK718} << "";
    QTest::newRow("Leave Sensor 3") << "Leave Sensor 3" << QStringList{fm::LineK719} << "";
    QTest::newRow("Stop at Sensor 1") << "Stop at Sensor 1" << QStringList{fm::LineK720}
                                      << "Card Stopped at the Reading Position";
    QTest::newRow("Leave Sensor 2")
        << "Leave Sensor 2" << QStringList{fm::LineK721} << "Card Stopped at the Door";
    QTest::newRow("To the Door") << "To the Door" << QStringList{fm::LineK722}
                                 << "Card Stopped at the Door";
    QTest::newRow("Out") << "Out" << QStringList{} << "";
}

void LiveConsoleTest::dispenseToEachPosition() {
    QFETCH(QString, position);
    QFETCH(QStringList, drawn);
    QFETCH(QString, line);
    LiveBench bench;
    bench.form().setText(fm::QuelmK7FcAdd, position);
    bench.form().click(fm::FCK7);
    QVERIFY(bench.runUntilLine("Card Dispense Success"));
    QCOMPARE(bench.cardsInPath(), drawn);
    if (!line.isEmpty()) {
        QVERIFY(bench.lines().contains(line));
    }
    QCOMPARE(bench.statistics(), QStringLiteral("1 1 0 0 | 0 0 0 0"));
}

void LiveConsoleTest::jamIsCountedAndHoldsTheButtons() {
    LiveBench bench;
    bench.port.model().faults().jam = true;
    bench.form().click(fm::FakaK7);
    QVERIFY(bench.runUntilLine("Card Dispense Error"));
    QVERIFY(bench.lines().contains("Card Dispenser Clip Card"));
    QCOMPARE(bench.statistics(), QStringLiteral("1 0 1 100 | 0 0 0 0"));
    bench.scheduler.runFor(500ms);
    QVERIFY(!bench.form().isEnabled(fm::FakaK7));
    QVERIFY(!bench.form().isEnabled(fm::ShoukaK7));
    QVERIFY(bench.prompts.messages.isEmpty());
}

void LiveConsoleTest::resetDelaysTheFirstPoll() {
    LiveBench bench;
    bench.scheduler.runFor(1s);
    bench.form().click(fm::RSK7);
    QCOMPARE(bench.prompts.messages.size(), 1);
    QCOMPARE(bench.prompts.messages.first().title, QStringLiteral("Message"));
    QCOMPARE(ConsoleInternals(bench.console).TimerK7().interval(), 1000);
    const QString logged = bench.console.monitor().text();
    bench.scheduler.runFor(1100ms);
    QCOMPARE(ConsoleInternals(bench.console).TimerK7().interval(), 100);
    // The poll logs nothing.
    QCOMPARE(bench.console.monitor().text(), logged);
}

void LiveConsoleTest::pollFailsQuietlyWhenTheDispenserGoesSilent() {
    LiveBench bench;
    bench.form().click(fm::FakaK7);
    QVERIFY(bench.runUntilLine("Card Dispense Success"));
    const QStringList shown = bench.lines();
    bench.port.model().faults().noAnswer = true;
    bench.scheduler.runFor(10s);
    QCOMPARE(bench.lines(), shown);
    QCOMPARE(bench.cardsInPath(), QStringList{fm::LineK722});
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(bench.console.readModel().polling());
    QVERIFY(ConsoleInternals(bench.console).state().CommandIdle);
}

void LiveConsoleTest::quickSecondDispenseShowsItsLineTwice() {
    // Dispenses that end before the first poll after them: no "dispensing" reply between two.
    sim::DispenserOptions quick;
    quick.timings.dispenseTime = 50ms;
    LiveBench bench(quick);
    bench.form().setText(fm::QuelmK7FcAdd, "Stop at Sensor 3");
    bench.form().click(fm::FCK7);
    QVERIFY(bench.runUntilLine("Card Dispense Success"));
    QCOMPARE(bench.lines().count("Card Dispense Success"), 1);
    bench.form().setText(fm::QuelmK7FcAdd, "To the Door");
    bench.form().click(fm::FCK7);
    QVERIFY(bench.scheduler.runUntil(
        [&bench] { return bench.lines().count("Card Dispense Success") == 2; },
        bench.clock.monotonic() + 1s));
    QCOMPARE(bench.statistics(), QStringLiteral("2 2 0 0 | 0 0 0 0"));
    QCOMPARE(bench.cardsInPath(), QStringList{fm::LineK722});
}

void LiveConsoleTest::statusRfClosesACaptureWithoutCountingIt() {
    LiveBench bench;
    bench.form().click(fm::FakaK7);
    QVERIFY(bench.runUntilLine("Card Dispense Success"));
    bench.scheduler.runFor(300ms);
    bench.form().click(fm::ShoukaK7);
    // No poll sees the capture end: "Status(RF)" is the first to hear of it.
    ConsoleInternals(bench.console).TimerK7().setEnabled(false);
    bench.scheduler.runFor(2s);
    bench.form().click(fm::RFK7);
    // The dispense before is still the last closed operation, so its line comes first.
    QCOMPARE(bench.lines(), (QStringList{"Card Dispense Success", "Card Capture Success"}));
    QCOMPARE(bench.form().text(fm::QuelmK7BACKVELUE), QStringLiteral("000"));
    QCOMPARE(bench.statistics(), QStringLiteral("1 1 0 0 | 0 0 0 1"));
    QVERIFY(!bench.console.readModel().capturePending());
    QVERIFY(ConsoleInternals(bench.console).state().LastOpCapture);
    // Later replies repeat the line and count nothing.
    ConsoleInternals(bench.console).TimerK7().setEnabled(true);
    bench.scheduler.runFor(1s);
    QCOMPARE(bench.lines(), QStringList{"Card Capture Success"});
    QCOMPARE(bench.statistics(), QStringLiteral("1 1 0 0 | 0 0 0 1"));
}

QTEST_GUILESS_MAIN(LiveConsoleTest)
#include "tst_live_console.moc"
