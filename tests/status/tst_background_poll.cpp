#include "forms/fakamain_controls.h"
#include "status/background_poll.h"
#include "status/status_codes.h"
#include "support/handler_bench.h"

#include <QTest>

using namespace k7;
using namespace k7::testing;

namespace fm = k7::FakamainControls;

namespace {

const QByteArray kApFrame = QByteArray::fromHex("0241500310");

struct PollBench : HandlerBench {
    PollBench() {
        replies.insert("AP", QByteArray::fromHex("025346303031300314"));
        poll->setHandler([this] { background.TimerK7_Timer(); });
    }
    BackgroundPoll background{context(), entries};
};

}  // namespace

class BackgroundPollTest : public QObject {
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void pollsQuietly();
    void intervalBackTo100_data();
    void intervalBackTo100();
    void buttonsFollowOneTickLater();
    void buttonsLeftAloneWhileTestRuns();
    void busyConsoleDropsTheTick();
    void portLostAfterTheAcknowledge();
};

// Which replies reach the interpreter: only 9 bytes with "S", "F" in bytes 1 and 2.
void BackgroundPollTest::replies_data() {
    QTest::addColumn<bool>("acknowledge");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("interpreted");

    QTest::newRow("9 bytes") << true << QByteArray::fromHex("025346303031300314")
                             << QStringList{"AP 0010"};
    QTest::newRow("no STX, wrong check byte")
        << true << QByteArray::fromHex("7F53463031323377FF") << QStringList{"AP 0123"};
    QTest::newRow("8 bytes") << true << QByteArray::fromHex("0253463030300324") << QStringList{};
    QTest::newRow("10 bytes") << true << QByteArray::fromHex("02534630303030031400")
                              << QStringList{};
    QTest::newRow("wrong header") << true << QByteArray::fromHex("025358303031300314")
                                  << QStringList{};
    QTest::newRow("nothing") << true << QByteArray() << QStringList{};
    QTest::newRow("no acknowledge")
        << false << QByteArray::fromHex("025346303031300314") << QStringList{};
}

void BackgroundPollTest::replies() {
    QFETCH(bool, acknowledge);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, interpreted);
    PollBench bench;
    bench.acknowledge = acknowledge;
    bench.replies.insert("AP", reply);
    bench.main.addItem(fm::ListK71, "Card Dispense Success");
    bench.background.TimerK7_Timer();
    QCOMPARE(bench.entries.calls, interpreted);
    QCOMPARE(bench.commands, QStringList{"AP"});
    // Nothing of the poll's own reaches the screen, whatever the reply.
    QCOMPARE(bench.lines(), QStringList{"Card Dispense Success"});
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(bench.state.CommandIdle);
}

void BackgroundPollTest::pollsQuietly() {
    PollBench bench;
    bench.poll->setEnabled(true);
    bench.monitor.append("SD: 02 44 43 03 06 \r\n");
    bench.scheduler.runFor(std::chrono::milliseconds(1000));
    // A poll takes the acknowledge and the 200 ms pause; the next tick, overdue by then, comes
    // as soon as it ends: at 100, 305, 510, 715 and 920 ms.
    QVERIFY2(bench.commands.size() == 5, qPrintable(QString::number(bench.commands.size())));
    QCOMPARE(bench.port.written().first().bytes, kApFrame);
    QCOMPARE(bench.port.written().at(1).bytes, QByteArray(1, Byte::ENQ));
    QCOMPARE(bench.monitor.text(), QStringLiteral("SD: 02 44 43 03 06 \r\n"));
    QCOMPARE(bench.entries.calls.size(), bench.commands.size());
}

void BackgroundPollTest::intervalBackTo100_data() {
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("after");
    QTest::newRow("after a reset") << 1000 << 100;
    QTest::newRow("after a test step") << 500 << 100;
    QTest::newRow("normal") << 100 << 100;
    QTest::newRow("other") << 250 << 250;
}

void BackgroundPollTest::intervalBackTo100() {
    QFETCH(int, interval);
    QFETCH(int, after);
    PollBench bench;
    bench.poll->setInterval(interval);
    bench.poll->setEnabled(true);
    const Clock::Micros start = bench.clock.monotonic();
    bench.scheduler.runUntil([&bench] { return !bench.commands.isEmpty(); },
                             start + std::chrono::seconds(2));
    QCOMPARE(bench.poll->interval(), after);
    QVERIFY(bench.poll->isEnabled());
    // The first poll comes one whole interval after the timer was armed.
    QCOMPARE(bench.port.written().first().at - start,
             Clock::Micros(std::chrono::milliseconds(interval)));
}

void BackgroundPollTest::buttonsFollowOneTickLater() {
    PollBench bench;
    bench.main.setEnabled(fm::FakaK7, false);
    bench.main.setEnabled(fm::ShoukaK7, true);
    bench.program.DispenseAllowed = true;
    bench.program.CaptureAllowed = false;
    // A card at the door: the reply allows the capture and not the dispense. The buttons
    // follow the flags as they were before it, and this reply's flags only at the next tick.
    bench.replies.insert("AP", QByteArray::fromHex("025346303030310314"));
    StatusCodes interpreter(bench.context(), bench.entries, bench.entries);
    bench.entries.interpreter = &interpreter;
    bench.background.TimerK7_Timer();
    QVERIFY(bench.main.isEnabled(fm::FakaK7));
    QVERIFY(!bench.main.isEnabled(fm::ShoukaK7));
    QVERIFY(!bench.program.DispenseAllowed);
    QVERIFY(bench.program.CaptureAllowed);
    bench.background.TimerK7_Timer();
    QVERIFY(!bench.main.isEnabled(fm::FakaK7));
    QVERIFY(bench.main.isEnabled(fm::ShoukaK7));
}

void BackgroundPollTest::buttonsLeftAloneWhileTestRuns() {
    PollBench bench;
    bench.state.AutoRunning = true;
    bench.main.setEnabled(fm::FakaK7, false);
    bench.main.setEnabled(fm::ShoukaK7, true);
    bench.program.DispenseAllowed = true;
    bench.program.CaptureAllowed = false;
    bench.background.TimerK7_Timer();
    QVERIFY(!bench.main.isEnabled(fm::FakaK7));
    QVERIFY(bench.main.isEnabled(fm::ShoukaK7));
    QCOMPARE(bench.commands, QStringList{"AP"});
}

void BackgroundPollTest::busyConsoleDropsTheTick() {
    PollBench bench;
    bench.state.CommandIdle = false;
    bench.poll->setInterval(1000);
    bench.program.DispenseAllowed = true;
    bench.background.TimerK7_Timer();
    QVERIFY(bench.port.written().isEmpty());
    QCOMPARE(bench.poll->interval(), 1000);
    QVERIFY(!bench.main.isEnabled(fm::FakaK7));
    QVERIFY(!bench.state.CommandIdle);
}

void BackgroundPollTest::portLostAfterTheAcknowledge() {
    PollBench bench;
    // The dispenser acknowledges, then the device goes away before the reply is read.
    bench.port.onWrite = [&bench](const QByteArray& bytes) {
        bench.dispenserSees(bench.port, bytes);
        if (bytes == QByteArray(1, Byte::ENQ)) {
            bench.port.failOn(ScriptedPort::Operation::ReceivedCount, PortFailure::DeviceLost);
        }
    };
    bench.poll->setEnabled(true);
    bench.background.TimerK7_Timer();
    QCOMPARE(bench.entries.calls, QStringList{"explain 8022"});
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(bench.state.CommandIdle);
}

QTEST_GUILESS_MAIN(BackgroundPollTest)
#include "tst_background_poll.moc"
