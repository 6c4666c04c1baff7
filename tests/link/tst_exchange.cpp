#include "link/device_link.h"
#include "link/frame.h"
#include "link/monitor_text.h"
#include "support/doubles/scripted_port.h"
#include "support/doubles/scripted_prompts.h"
#include "support/doubles/virtual_scheduler.h"

#include <QTest>

using namespace k7;
using namespace std::chrono_literals;
using k7::testing::ScriptedPort;

namespace {

const QByteArray kApFrame = QByteArray::fromHex("0241500310");
const QString kApSendLine = QStringLiteral("SD: 02 41 50 03 10 \r\n");

// One console's worth of link on virtual time, with the background poll running; the poll
// stops, as the console's does, once an exchange found the port not open.
struct LinkBench {
    explicit LinkBench(double timeOfDay = 36000.25, quint32 tick = 1000000)
        : clock(timeOfDay, tick), port(clock) {
        link.addFailureListener([this](const PortFault& fault) {
            if (fault.portNotOpen()) {
                poll->setEnabled(false);
            }
        });
        poll->setInterval(100);
        poll->setEnabled(true);
    }

    // The dispenser answers each command frame (not the enquiry) after a delay.
    void answerFrames(Clock::Micros after, const QByteArray& answer) {
        port.onWrite = [this, after, answer](const QByteArray& written) {
            if (written.size() > 1) {
                port.inputAfter(after, answer);
            }
        };
    }

    Clock::Micros elapsedSince(Clock::Micros start) const { return clock.monotonic() - start; }

    VirtualClock clock;
    VirtualScheduler scheduler{clock};
    ScriptedPort port;
    Waiter waiter{clock};
    MonitorText monitor;
    ScriptedPrompts prompts;
    DeviceLink link{port, waiter, monitor, prompts};
    std::unique_ptr<Timer> poll = scheduler.createTimer(QStringLiteral("TimerK7"));
};

enum class Situation {
    Acknowledged,
    Silent,
    Nak,
    PortClosed,
    WriteFails,
    WaitFails,
    ReadFails,
    CountNotOpen
};

void arrange(LinkBench& bench, Situation situation) {
    switch (situation) {
        case Situation::Acknowledged:
            bench.answerFrames(5ms, QByteArray(1, Byte::ACK));
            break;
        case Situation::Silent:
            break;
        case Situation::Nak:
            bench.answerFrames(5ms, QByteArray(1, Byte::NAK));
            break;
        case Situation::PortClosed:
            bench.port.close();
            break;
        case Situation::WriteFails:
            bench.port.failOn(ScriptedPort::Operation::Write, PortFailure::Other);
            break;
        case Situation::WaitFails:
            bench.port.failOn(ScriptedPort::Operation::Wait, PortFailure::DeviceLost);
            break;
        case Situation::ReadFails:
            bench.answerFrames(5ms, QByteArray(1, Byte::ACK));
            bench.port.failOn(ScriptedPort::Operation::ReadAll, PortFailure::Other);
            break;
        case Situation::CountNotOpen:
            bench.port.failOn(ScriptedPort::Operation::ReceivedCount, PortFailure::PortNotOpen);
            break;
    }
}

}  // namespace

class ExchangeTest : public QObject {
    Q_OBJECT
private slots:
    void failureHandling_data();
    void failureHandling();
    void deadlineRounding_data();
    void deadlineRounding();
    void staleBytesAreTakenAsTheAnswer();
    void bytesAfterTheAcknowledgeAreDropped();
    void acknowledgeReadAsTheDeadlinePassesIsRefused();
    void enquiryFollowsTheAcknowledgeAtOnce();
    void recordData_data();
    void recordData();
    void timersRunWhileTheNotOpenBoxIsShown();
    void failureReport_data();
    void failureReport();
    void unansweredExchangeLetsNoTickIn();
    void delay_data();
    void delay();
};

void ExchangeTest::failureHandling_data() {
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("monitor");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("boxes");
    QTest::addColumn<bool>("pollEnabled");

    const QByteArray enq(1, Byte::ENQ);
    QTest::newRow("acknowledge in time")
        << Situation::Acknowledged << "OK" << kApSendLine + "RD: 06\r\nSD: 05\r\n"
        << kApFrame + enq << 0 << true;
    QTest::newRow("nothing received") << Situation::Silent << "ERROR" << kApSendLine + "\r\n"
                                      << kApFrame << 0 << true;
    QTest::newRow("first byte not ACK") << Situation::Nak << "ERROR" << kApSendLine + "RD: \r\n"
                                        << kApFrame << 0 << true;
    QTest::newRow("port not open") << Situation::PortClosed << "ERROR" << kApSendLine + "\r\n"
                                   << QByteArray() << 1 << false;
    QTest::newRow("write fails") << Situation::WriteFails << "ERROR" << kApSendLine + "\r\n"
                                 << QByteArray() << 0 << true;
    QTest::newRow("wait fails") << Situation::WaitFails << "ERROR" << kApSendLine + "\r\n"
                                << kApFrame << 0 << true;
    QTest::newRow("read fails") << Situation::ReadFails << "ERROR" << kApSendLine + "\r\n"
                                << kApFrame << 0 << true;
    QTest::newRow("count says not open")
        << Situation::CountNotOpen << "ERROR" << kApSendLine + "\r\n"
        << kApFrame << 1 << false;
}

void ExchangeTest::failureHandling() {
    QFETCH(Situation, situation);
    QFETCH(QString, result);
    QFETCH(QString, monitor);
    QFETCH(QByteArray, written);
    QFETCH(int, boxes);
    QFETCH(bool, pollEnabled);

    LinkBench logged;
    arrange(logged, situation);
    QCOMPARE(exchangeResultText(logged.link.Host_Command_UnitK7("AP")), result);
    QCOMPARE(logged.monitor.text(), monitor);
    QCOMPARE(logged.port.allWritten(), written);
    QCOMPARE(logged.prompts.messages.size(), boxes);
    if (boxes > 0) {
        const ScriptedPrompts::Message expected{"Setup Comm. Port first", "Caution",
                                                PromptIcon::Exclamation};
        QCOMPARE(logged.prompts.messages.first(), expected);
    }
    QCOMPARE(logged.poll->isEnabled(), pollEnabled);

    // The quiet exchange does the same on the wire and never touches the monitor.
    LinkBench quiet;
    quiet.monitor.append("kept");
    arrange(quiet, situation);
    QCOMPARE(exchangeResultText(quiet.link.Host_Command_Unit_timeK7("AP")), result);
    QCOMPARE(quiet.monitor.text(), QString("kept"));
    QCOMPARE(quiet.port.allWritten(), written);
    QCOMPARE(quiet.prompts.messages.size(), boxes);
    QCOMPARE(quiet.poll->isEnabled(), pollEnabled);
}

void ExchangeTest::deadlineRounding_data() {
    QTest::addColumn<double>("timeOfDay");
    QTest::addColumn<int>("deadline");
    QTest::addColumn<int>("waitMs");
    QTest::newRow("100.25") << 100.25 << 102 << 1750;
    QTest::newRow("100.5 goes to the even neighbour") << 100.5 << 102 << 1500;
    QTest::newRow("101.5 goes to the even neighbour") << 101.5 << 104 << 2500;
    QTest::newRow("100.75") << 100.75 << 103 << 2250;
    QTest::newRow("one second before midnight") << 86399.0 << 86401 << 2000;
    QTest::newRow("just before midnight") << 86398.75 << 86401 << 2250;
    QTest::newRow("just after midnight") << 0.25 << 2 << 1750;
}

void ExchangeTest::deadlineRounding() {
    QFETCH(double, timeOfDay);
    QFETCH(int, deadline);
    QFETCH(int, waitMs);
    LinkBench bench(timeOfDay);
    const Clock::Micros start = bench.clock.monotonic();
    QCOMPARE(bench.link.Host_Command_UnitK7("AP"), ExchangeResult::Error);
    QCOMPARE(bench.link.ReplyDeadline, deadline);
    QCOMPARE(bench.elapsedSince(start), Clock::Micros(std::chrono::milliseconds(waitMs)));
}

void ExchangeTest::staleBytesAreTakenAsTheAnswer() {
    LinkBench bench;
    bench.port.inputAfter(0us, QByteArray::fromHex("0314"));  // the late tail of an earlier reply
    bench.answerFrames(5ms, QByteArray(1, Byte::ACK));
    QCOMPARE(bench.link.Host_Command_UnitK7("AP"), ExchangeResult::Error);
    QCOMPARE(bench.monitor.text(), kApSendLine + "RD: \r\n");
    QCOMPARE(bench.port.allWritten(), kApFrame);
}

void ExchangeTest::bytesAfterTheAcknowledgeAreDropped() {
    LinkBench bench;
    bench.answerFrames(5ms, QByteArray::fromHex("06025346"));
    QCOMPARE(bench.link.Host_Command_UnitK7("AP"), ExchangeResult::Ok);
    QCOMPARE(bench.monitor.text(), kApSendLine + "RD: 06\r\nSD: 05\r\n");
    QCOMPARE(bench.port.receivedCount(), 0);
}

void ExchangeTest::acknowledgeReadAsTheDeadlinePassesIsRefused() {
    LinkBench bench(100.25);  // the wait ends 1.75 s after the write
    bench.answerFrames(1750ms - 1us, QByteArray(1, Byte::ACK));
    bench.port.readAllTakes = 2us;
    QCOMPARE(bench.link.Host_Command_UnitK7("AP"), ExchangeResult::Error);
    QCOMPARE(bench.monitor.text(), kApSendLine + "RD: \r\n");
    QCOMPARE(bench.port.allWritten(), kApFrame);
}

void ExchangeTest::enquiryFollowsTheAcknowledgeAtOnce() {
    LinkBench bench;
    bench.answerFrames(1234ms, QByteArray(1, Byte::ACK));
    QCOMPARE(bench.link.Host_Command_Unit_timeK7("RS"), ExchangeResult::Ok);
    const auto& written = bench.port.written();
    QCOMPARE(written.size(), 2);
    QCOMPARE(written[0].bytes, QByteArray::fromHex("0252530300"));  // the zero check byte goes out
    QCOMPARE(written[1].bytes, QByteArray(1, Byte::ENQ));
    QCOMPARE(written[1].at - written[0].at, Clock::Micros(1234ms));
}

void ExchangeTest::recordData_data() {
    QTest::addColumn<bool>("record");
    QTest::addColumn<QString>("monitor");
    const QString rf = "SD: 02 52 46 03 15 \r\nRD: 06\r\nSD: 05\r\n";
    const QString ap = kApSendLine + "RD: 06\r\nSD: 05\r\n";
    QTest::newRow("off: only the latest command") << false << ap;
    QTest::newRow("on: the lines accumulate") << true << "typed\r\n" + rf + ap;
}

void ExchangeTest::recordData() {
    QFETCH(bool, record);
    QFETCH(QString, monitor);
    LinkBench bench;
    bench.monitor.setRecordData(record);
    bench.monitor.append("typed\r\n");
    bench.answerFrames(5ms, QByteArray(1, Byte::ACK));
    QCOMPARE(bench.link.Host_Command_UnitK7("RF"), ExchangeResult::Ok);
    QCOMPARE(bench.link.Host_Command_UnitK7("AP"), ExchangeResult::Ok);
    QCOMPARE(bench.monitor.text(), monitor);
}

void ExchangeTest::timersRunWhileTheNotOpenBoxIsShown() {
    LinkBench bench;
    int ticks = 0;
    bench.poll->setHandler([&ticks] { ++ticks; });
    bench.port.close();
    bench.prompts.whileOpen = [&bench] { bench.scheduler.runFor(350ms); };
    QCOMPARE(bench.link.Host_Command_UnitK7("AP"), ExchangeResult::Error);
    QCOMPARE(ticks, 3);
    QVERIFY(!bench.poll->isEnabled());
    bench.scheduler.runFor(1s);
    QCOMPARE(ticks, 3);
}

// A reader that meets a port failure after the acknowledge reports it as the exchange does.
void ExchangeTest::failureReport_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("effects");
    QTest::newRow("device gone") << int(PortFailure::DeviceLost) << QStringList{"explained 8022"};
    QTest::newRow("other") << int(PortFailure::Other) << QStringList{"explained 8099"};
    QTest::newRow("port not open")
        << int(PortFailure::PortNotOpen)
        << QStringList{"explained 8018", "box, poll on", "poll off, reaction"};
}

void ExchangeTest::failureReport() {
    QFETCH(int, code);
    QFETCH(QStringList, effects);
    LinkBench bench;
    QStringList seen;
    bench.link.setExplanation([&seen](const PortFault& fault) {
        seen.append(QString("explained %1").arg(fault.code()));
    });
    bench.prompts.whileOpen = [&] {
        seen.append(bench.poll->isEnabled() ? "box, poll on" : "box, poll off");
    };
    bench.link.addFailureListener([&](const PortFault& fault) {
        if (fault.portNotOpen()) {
            seen.append(bench.poll->isEnabled() ? "poll on, reaction" : "poll off, reaction");
        }
    });
    bench.link.reportFailure(PortError(code, "scripted failure"));
    QCOMPARE(seen, effects);
}

// An unanswered command waits out its whole time, and no timer tick runs inside the wait.
void ExchangeTest::unansweredExchangeLetsNoTickIn() {
    LinkBench bench(100.25);
    const Clock::Micros start = bench.clock.monotonic();
    QCOMPARE(bench.link.Host_Command_UnitK7("AP"), ExchangeResult::Error);
    QCOMPARE(bench.elapsedSince(start), Clock::Micros(1750ms));
    QCOMPARE(bench.scheduler.ticksFired(), 0);
}

void ExchangeTest::delay_data() {
    QTest::addColumn<quint32>("startTick");
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<int>("elapsedMs");
    QTest::newRow("500 ms") << quint32(1000) << 500 << 500;
    QTest::newRow("200 ms") << quint32(1000) << 200 << 200;
    QTest::newRow("0 ms") << quint32(1000) << 0 << 0;
    QTest::newRow("negative") << quint32(1000) << -5 << 0;
    QTest::newRow("across the tick wrap") << quint32(0xFFFFFF00) << 500 << 500;
    QTest::newRow("ending on the wrap") << quint32(0xFFFFFE0C) << 500 << 500;
}

void ExchangeTest::delay() {
    QFETCH(quint32, startTick);
    QFETCH(int, milliseconds);
    QFETCH(int, elapsedMs);
    LinkBench bench(36000.0, startTick);
    const Clock::Micros start = bench.clock.monotonic();
    const quint32 tickBefore = bench.clock.tickCount();
    bench.link.Delay(milliseconds);
    QCOMPARE(bench.elapsedSince(start), Clock::Micros(std::chrono::milliseconds(elapsedMs)));
    QCOMPARE(static_cast<int>(bench.clock.tickCount() - tickBefore), elapsedMs);
}

QTEST_GUILESS_MAIN(ExchangeTest)
#include "tst_exchange.moc"
