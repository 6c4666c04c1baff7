// The simulated dispenser on virtual time: what it answers, how a card moves, what each fault
// puts on the line, and the in-process port around it.

#include "link/device_link.h"
#include "link/frame.h"
#include "link/monitor_text.h"
#include "link/waiter.h"
#include "sim/dispenser_model.h"
#include "sim/simulated_port.h"
#include "support/doubles/scripted_prompts.h"
#include "support/doubles/virtual_clock.h"

#include <QTest>

using namespace std::chrono_literals;
using k7::Clock;
using k7::ExchangeResult;
using k7::PortError;
using k7::sim::DispenserModel;
using k7::sim::DispenserOptions;
using k7::sim::SimulatedPort;

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray frameOf(const QByteArray& text) {
    return k7::buildCommandFrame(text);
}

// The console's side of the line, attached to the simulated dispenser on a virtual clock.
struct Line {
    explicit Line(DispenserOptions options = {})
        : model(std::move(options)),
          port(clock, model),
          waiter(clock),
          link(port, waiter, monitor, prompts) {
        port.open();
    }

    // The exchange and the reply read after the console's pause, as the status buttons do.
    QByteArray ask(const QString& command, int pauseMs = 500) {
        if (link.Host_Command_Unit_timeK7(command) != ExchangeResult::Ok) {
            return "ERROR";
        }
        link.Delay(pauseMs);
        return port.readAll();
    }

    // The four status characters of an "AP" reply, or the whole reply when it is malformed.
    QByteArray status() {
        const QByteArray reply = ask(QStringLiteral("AP"), 200);
        return reply.size() == 9 ? reply.mid(3, 4) : reply;
    }

    bool command(const QString& text) {
        return link.Host_Command_Unit_timeK7(text) == ExchangeResult::Ok;
    }

    // Polls "AP" every 100 ms, as the console's poll does, until no card moves; returns each
    // distinct status seen on the way.
    QList<QByteArray> pollUntilStill() {
        QList<QByteArray> seen;
        for (int poll = 0; poll < 100; ++poll) {
            clock.advance(100ms);
            const QByteArray now = status();
            if (seen.isEmpty() || seen.back() != now) {
                seen.append(now);
            }
            if (now.size() != 4 || (now.at(1) != '8' && now.at(1) != '4')) {
                return seen;
            }
        }
        return seen;
    }

    k7::VirtualClock clock;
    DispenserModel model;
    SimulatedPort port;
    k7::Waiter waiter;
    k7::MonitorText monitor;
    k7::ScriptedPrompts prompts;
    k7::DeviceLink link;
};

int failureCode(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const PortError& error) {
        return error.code();
    }
    return 0;
}

}  // namespace

class TestDispenserModel : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void framesAreAssembledAndNoiseIgnored();
    void dispensePositions_data();
    void dispensePositions();
    void dispenseAndCaptureSeenThroughPolls();
    void stackerRunsDown();
    void lineFaults_data();
    void lineFaults();
    void operationFaults_data();
    void operationFaults();
    void unplugAndPlugBackIn();
    void baudRateChange();
    void portBehavesLikeARealOne();
    void hundredsOfCycles();
    void controlCommands_data();
    void controlCommands();
};

void TestDispenserModel::answers_data() {
    QTest::addColumn<int>("cards");
    QTest::addColumn<int>("binCards");
    QTest::addColumn<char>("doorMode");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray ack(1, k7::Byte::ACK);
    const QByteArray nak(1, k7::Byte::NAK);
    QTest::newRow("AP, full stacker")
        << 50 << 0 << '0' << hex("02 41 50 03 10") << ack << hex("02 53 46 30 30 30 30 03 14");
    QTest::newRow("RF, full stacker")
        << 50 << 0 << '0' << hex("02 52 46 03 15") << ack << hex("02 53 46 30 30 30 03 24");
    QTest::newRow("AP, pre-empty")
        << 10 << 0 << '0' << frameOf("AP") << ack << hex("02 53 46 30 30 31 30 03 15");
    QTest::newRow("AP, empty stacker")
        << 0 << 0 << '0' << frameOf("AP") << ack << hex("02 53 46 30 30 31 38 03 1D");
    QTest::newRow("AP, bin full") << 50 << 100 << '0' << frameOf("AP") << ack
                                  << hex("02 53 46 31 30 30 30 03 15");
    QTest::newRow("SI, prohibit") << 50 << 0 << '0' << hex("02 53 49 03 1B") << ack
                                  << hex("02 53 49 30 03 2B");
    QTest::newRow("SI, expansion")
        << 50 << 0 << '2' << frameOf("SI") << ack << hex("02 53 49 32 03 29");
    QTest::newRow("DC") << 50 << 0 << '0' << hex("02 44 43 03 06") << ack << QByteArray();
    QTest::newRow("FC4") << 50 << 0 << '0' << hex("02 46 43 34 03 30") << ack << QByteArray();
    QTest::newRow("CP") << 50 << 0 << '0' << hex("02 43 50 03 12") << ack << QByteArray();
    QTest::newRow("RS, check byte zero")
        << 50 << 0 << '0' << hex("02 52 53 03 00") << ack << QByteArray();
    QTest::newRow("CS3") << 50 << 0 << '0' << hex("02 43 53 33 03 22") << ack << QByteArray();
    QTest::newRow("IN1") << 50 << 0 << '0' << hex("02 49 4E 31 03 37") << ack << QByteArray();
    QTest::newRow("bad check byte")
        << 50 << 0 << '0' << hex("02 41 50 03 11") << nak << QByteArray();
    QTest::newRow("unknown command") << 50 << 0 << '0' << frameOf("XX") << nak << QByteArray();
    QTest::newRow("lower case") << 50 << 0 << '0' << frameOf("ap") << nak << QByteArray();
    QTest::newRow("empty text") << 50 << 0 << '0' << hex("02 03 01") << nak << QByteArray();
    QTest::newRow("FC5 is no position") << 50 << 0 << '0' << frameOf("FC5") << nak << QByteArray();
    QTest::newRow("CS6 is no rate") << 50 << 0 << '0' << frameOf("CS6") << nak << QByteArray();
    QTest::newRow("IN3 is no mode") << 50 << 0 << '0' << frameOf("IN3") << nak << QByteArray();
    QTest::newRow("AP with a digit") << 50 << 0 << '0' << frameOf("AP1") << nak << QByteArray();
}

void TestDispenserModel::answers() {
    QFETCH(int, cards);
    QFETCH(int, binCards);
    QFETCH(char, doorMode);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, reply);

    DispenserOptions options;
    options.cards = cards;
    options.binCards = binCards;
    options.doorMode = doorMode;
    DispenserModel model(options);
    const Clock::Micros start = 1s;

    model.receive(frame, start);
    QCOMPARE(model.takeOutput(start), answer);
    model.receive(QByteArray(1, k7::Byte::ENQ), start + 1ms);
    QCOMPARE(model.takeOutput(start + 5s).toHex(' '), reply.toHex(' '));
}

void TestDispenserModel::framesAreAssembledAndNoiseIgnored() {
    DispenserModel model;
    Clock::Micros at = 1s;
    // An enquiry with no command waiting, stray bytes, and a frame cut off by a new one.
    const QByteArray noise = QByteArray("\x05\x00\xFFhello\x06", 9) + hex("02 41");
    const QByteArray stream = noise + frameOf("AP");
    for (const char byte : stream) {
        at += 3ms;
        model.receive(QByteArray(1, byte), at);
    }
    QCOMPARE(model.takeOutput(at), QByteArray(1, k7::Byte::ACK));
    model.receive(QByteArray(1, k7::Byte::ENQ), at + 1ms);
    QCOMPARE(model.takeOutput(at + 1s), hex("02 53 46 30 30 30 30 03 14"));
    // Nothing more: one frame, one acknowledge, one reply.
    QCOMPARE(model.nextDue(), std::nullopt);
}

void TestDispenserModel::dispensePositions_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("cards");
    QTest::addColumn<char>("position");

    struct Row {
        const char* command;
        char position;
        char positionWhenEmpty;
    };
    // The position codes that make the console draw the card where it was sent.
    const Row rows[] = {
        {"FC1", '4', 'C'}, {"FC6", '6', 'E'}, {"FC2", '2', 'A'}, {"FC7", '3', 'B'},
        {"FC3", '1', '9'}, {"FC4", '1', '9'}, {"DC", '1', '9'},  {"FC0", '0', '8'},
    };
    for (const Row& row : rows) {
        QTest::addRow("%s", row.command) << QString::fromLatin1(row.command) << 50 << row.position;
        QTest::addRow("%s, last card", row.command)
            << QString::fromLatin1(row.command) << 1 << row.positionWhenEmpty;
    }
}

void TestDispenserModel::dispensePositions() {
    QFETCH(QString, command);
    QFETCH(int, cards);
    QFETCH(char, position);

    DispenserOptions options;
    options.cards = cards;
    options.preEmptyThreshold = 0;
    Line line(options);
    QVERIFY(line.command(command));
    const QList<QByteArray> seen = line.pollUntilStill();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.front().at(1), '8');
    QCOMPARE(seen.back().at(1), '0');
    QCOMPARE(seen.back().at(3), position);
    QCOMPARE(line.model.cards(), cards - 1);
    // Only FC0 puts the card out of the door.
    QCOMPARE(line.model.cardsDispensedOut(), command == QLatin1String("FC0") ? 1 : 0);
}

void TestDispenserModel::dispenseAndCaptureSeenThroughPolls() {
    Line line;
    QCOMPARE(line.status(), QByteArray("0000"));

    QVERIFY(line.command(QStringLiteral("DC")));
    QCOMPARE(line.pollUntilStill(), (QList<QByteArray>{"0800", "0001"}));
    // Status requests alone change nothing.
    QCOMPARE(line.status(), QByteArray("0001"));

    const Clock::Micros captureStart = line.clock.monotonic();
    QVERIFY(line.command(QStringLiteral("CP")));
    // The card stands in the door until the capture has drawn it in.
    QCOMPARE(line.pollUntilStill(), (QList<QByteArray>{"0401", "0000"}));
    QVERIFY(line.clock.monotonic() - captureStart >= line.model.options().timings.captureTime);
    QCOMPARE(line.model.binCards(), 1);

    // Nothing left to capture.
    QVERIFY(line.command(QStringLiteral("CP")));
    QCOMPARE(line.pollUntilStill(), (QList<QByteArray>{"0400", "0100"}));

    // A dispense to a sensor, then on to the door, then out: the same card moves on.
    QVERIFY(line.command(QStringLiteral("FC7")));
    QCOMPARE(line.pollUntilStill().back(), QByteArray("0003"));
    QVERIFY(line.command(QStringLiteral("FC4")));
    QCOMPARE(line.pollUntilStill().back(), QByteArray("0001"));
    QVERIFY(line.command(QStringLiteral("FC0")));
    QCOMPARE(line.pollUntilStill().back(), QByteArray("0000"));
    QCOMPARE(line.model.cards(), 48);
}

void TestDispenserModel::stackerRunsDown() {
    DispenserOptions options;
    options.cards = 3;
    options.preEmptyThreshold = 2;
    Line line(options);
    QList<QByteArray> finals;
    for (int dispense = 0; dispense < 4; ++dispense) {
        QVERIFY(line.command(QStringLiteral("FC0")));
        finals.append(line.pollUntilStill().back());
    }
    // Full, pre-empty, empty, and then a dispense with nothing to dispense fails.
    QCOMPARE(finals, (QList<QByteArray>{"0010", "0010", "0018", "0218"}));
    QCOMPARE(line.model.cards(), 0);
}

void TestDispenserModel::lineFaults_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("answerAfterMs");
    QTest::addColumn<QByteArray>("replyInPause");
    QTest::addColumn<QByteArray>("replyLater");

    const QByteArray ack(1, k7::Byte::ACK);
    const QByteArray reply = hex("02 53 46 30 30 30 30 03 14");
    QTest::newRow("none") << QString() << ack << 0 << reply << QByteArray();
    QTest::newRow("no-answer") << "no-answer" << QByteArray() << -1 << QByteArray() << QByteArray();
    QTest::newRow("nak") << "nak" << QByteArray(1, k7::Byte::NAK) << 0 << QByteArray()
                         << QByteArray();
    QTest::newRow("late-ack") << "late-ack" << ack << 3000 << QByteArray() << QByteArray();
    QTest::newRow("short-reply") << "short-reply" << ack << 0 << reply.left(8) << QByteArray();
    QTest::newRow("long-reply") << "long-reply" << ack << 0 << reply + '\0' << QByteArray();
    QTest::newRow("bad-header") << "bad-header" << ack << 0 << hex("02 53 58 30 30 30 30 03 0A")
                                << QByteArray();
    QTest::newRow("bad-bcc") << "bad-bcc" << ack << 0 << reply.left(8) + char(0x14 ^ 0x55)
                             << QByteArray();
    QTest::newRow("late-tail") << "late-tail" << ack << 0 << reply.left(4) << reply.mid(4);
}

void TestDispenserModel::lineFaults() {
    QFETCH(QString, fault);
    QFETCH(QByteArray, answer);
    QFETCH(int, answerAfterMs);
    QFETCH(QByteArray, replyInPause);
    QFETCH(QByteArray, replyLater);

    Line line;
    if (!fault.isEmpty()) {
        QVERIFY(k7::sim::setFault(line.model.faults(), fault, true));
    }
    const Clock::Micros sent = line.clock.monotonic();
    line.port.write(frameOf("AP"));
    line.port.waitForInput(5s);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(line.clock.monotonic() - sent);
    QCOMPARE(line.port.readAll(), answer);
    QCOMPARE(static_cast<int>(waited.count()), answerAfterMs < 0 ? 5000 : answerAfterMs);

    // A host enquires only after an acknowledge within its deadline.
    if (answer == QByteArray(1, k7::Byte::ACK) && answerAfterMs < 2500) {
        line.port.write(QByteArray(1, k7::Byte::ENQ));
    }
    line.clock.advance(500ms);
    QCOMPARE(line.port.readAll().toHex(' '), replyInPause.toHex(' '));
    line.clock.advance(2s);
    QCOMPARE(line.port.readAll().toHex(' '), replyLater.toHex(' '));
}

void TestDispenserModel::operationFaults_data() {
    QTest::addColumn<QStringList>("steps");  // commands, or control lines starting with '!'
    QTest::addColumn<QByteArray>("status");

    QTest::newRow("jam") << QStringList{"!fault jam", "DC"} << QByteArray("0220");
    QTest::newRow("jam, code 3") << QStringList{"!fault jam 3", "DC"} << QByteArray("0230");
    QTest::newRow("jam holds until reset")
        << QStringList{"!fault jam", "DC", "!fault jam off", "DC"} << QByteArray("0220");
    QTest::newRow("reset clears a jam")
        << QStringList{"!fault jam", "DC", "!fault jam off", "RS", "DC"} << QByteArray("0001");
    QTest::newRow("overlap") << QStringList{"!fault overlap", "DC"} << QByteArray("0240");
    QTest::newRow("capture-error")
        << QStringList{"DC", "!fault capture-error", "CP"} << QByteArray("0101");
    QTest::newRow("alarm") << QStringList{"!fault alarm"} << QByteArray("2000");
    QTest::newRow("bin-full") << QStringList{"!fault bin-full"} << QByteArray("1000");
    QTest::newRow("bin-full refuses a capture")
        << QStringList{"DC", "!fault bin-full", "CP"} << QByteArray("1101");
    QTest::newRow("empty") << QStringList{"!fault empty"} << QByteArray("0018");
    QTest::newRow("empty, dispense") << QStringList{"!fault empty", "DC"} << QByteArray("0218");
    QTest::newRow("empty switched off again")
        << QStringList{"!fault empty", "!fault empty off", "DC"} << QByteArray("0001");
    // Ten seconds of polls later, the card is still on its way.
    QTest::newRow("stuck dispense") << QStringList{"!fault stuck", "DC"} << QByteArray("0800");
    QTest::newRow("stuck capture") << QStringList{"DC", "!fault stuck", "CP"} << QByteArray("0401");
    QTest::newRow("stuck switched off")
        << QStringList{"!fault stuck", "DC", "!fault stuck off", "AP"} << QByteArray("0001");
    QTest::newRow("fail-every 2, first")
        << QStringList{"!fault fail-every 2", "FC0"} << QByteArray("0000");
    QTest::newRow("fail-every 2, second")
        << QStringList{"!fault fail-every 2", "FC0", "FC0"} << QByteArray("0200");
    QTest::newRow("fail-every 2, third")
        << QStringList{"!fault fail-every 2", "FC0", "FC0", "FC0"} << QByteArray("0000");
}

void TestDispenserModel::operationFaults() {
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, status);

    Line line;
    for (const QString& step : steps) {
        if (step.startsWith(QLatin1Char('!'))) {
            bool ok = false;
            k7::sim::applyControlCommand(line.model, step.mid(1), &ok);
            QVERIFY2(ok, qPrintable(step));
            continue;
        }
        QVERIFY2(line.command(step), qPrintable(step));
        line.pollUntilStill();
        line.clock.advance(1s);  // as an operator would, and long enough for a reset
    }
    QCOMPARE(line.status(), status);
}

void TestDispenserModel::unplugAndPlugBackIn() {
    Line line;
    line.model.faults().unplugged = true;
    QCOMPARE(line.link.Host_Command_UnitK7(QStringLiteral("AP")), ExchangeResult::Error);
    QVERIFY(!line.port.isOpen());
    // Gone is gone: the port is closed, and the device cannot be opened while unplugged.
    QCOMPARE(failureCode([&] { line.port.write("x"); }), k7::PortFailure::PortNotOpen);
    QCOMPARE(failureCode([&] { line.port.open(); }), k7::PortFailure::NoSuchPort);

    line.model.faults().unplugged = false;
    line.port.open();
    QCOMPARE(line.status(), QByteArray("0000"));
}

void TestDispenserModel::baudRateChange() {
    Line line;
    QVERIFY(line.command(QStringLiteral("CS4")));
    QCOMPARE(line.model.baudRate(), 19200);
    // Still at 9600: the dispenser hears nothing it understands.
    QCOMPARE(line.link.Host_Command_UnitK7(QStringLiteral("DC")), ExchangeResult::Error);
    line.port.close();
    line.port.setSettings(QStringLiteral("19200n81"));
    line.port.open();
    QCOMPARE(line.status(), QByteArray("0000"));  // the DC sent at the old rate did nothing
    QVERIFY(line.command(QStringLiteral("CS3")));
    QCOMPARE(line.link.Host_Command_UnitK7(QStringLiteral("AP")), ExchangeResult::Error);
    line.port.close();
    line.port.setSettings(QStringLiteral("9600n81"));
    line.port.open();
    QCOMPARE(line.status(), QByteArray("0000"));
}

void TestDispenserModel::portBehavesLikeARealOne() {
    k7::VirtualClock clock;
    SimulatedPort port(clock);
    QCOMPARE(failureCode([&] { port.write("x"); }), k7::PortFailure::PortNotOpen);
    QCOMPARE(failureCode([&] { port.receivedCount(); }), k7::PortFailure::PortNotOpen);
    QCOMPARE(failureCode([&] { port.readAll(); }), k7::PortFailure::PortNotOpen);
    QCOMPARE(failureCode([&] { port.waitForInput(1s); }), k7::PortFailure::PortNotOpen);
    QCOMPARE(failureCode([&] { port.setCommPort(9); }), k7::PortFailure::NoSuchPort);
    QCOMPARE(failureCode([&] { port.setSettings(QStringLiteral("fast")); }),
             k7::PortFailure::BadSettings);
    QCOMPARE(port.settings(), QStringLiteral("9600n81"));

    port.setCommPort(2);
    QCOMPARE(failureCode([&] { port.open(); }), k7::PortFailure::NoSuchPort);
    port.setCommPort(1);
    port.open();
    QCOMPARE(failureCode([&] { port.open(); }), k7::PortFailure::PortInUse);
    QCOMPARE(failureCode([&] { port.setCommPort(2); }), k7::PortFailure::PortInUse);

    // A wait with nothing coming takes exactly its timeout of virtual time.
    const Clock::Micros before = clock.monotonic();
    QVERIFY(!port.waitForInput(1500ms));
    QCOMPARE(clock.monotonic() - before, Clock::Micros(1500ms));
    port.close();
    port.close();
    QVERIFY(!port.isOpen());
}

void TestDispenserModel::hundredsOfCycles() {
    DispenserOptions options;
    options.cards = 400;
    options.binCapacity = 1000;
    Line line(options);
    for (int cycle = 0; cycle < 300; ++cycle) {
        QVERIFY(line.command(QStringLiteral("DC")));
        QCOMPARE(line.pollUntilStill().back(), QByteArray("0001"));
        QVERIFY(line.command(QStringLiteral("CP")));
        QCOMPARE(line.pollUntilStill().back(), QByteArray("0000"));
    }
    QCOMPARE(line.model.cards(), 100);
    QCOMPARE(line.model.binCards(), 300);
    QCOMPARE(line.model.cardsCaptured(), 300);
    QCOMPARE(line.model.cardsDispensedOut(), 0);
}

void TestDispenserModel::controlCommands_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("activeFaults");

    QTest::newRow("fault on") << "fault nak on" << true << "nak";
    QTest::newRow("fault, on by default") << "fault late-tail" << true << "late-tail";
    QTest::newRow("fail-every") << "fault fail-every 3" << true << "fail-every=3";
    QTest::newRow("jam with its code") << "fault jam 3" << true << "jam=3";
    QTest::newRow("jam with no such code") << "fault jam 4" << false << "";
    QTest::newRow("fail-every needs a count") << "fault fail-every" << false << "";
    QTest::newRow("unknown fault") << "fault smoke" << false << "";
    QTest::newRow("bad setting") << "fault nak maybe" << false << "";
    QTest::newRow("negative cards") << "cards -1" << false << "";
    QTest::newRow("nonsense") << "dispense please" << false << "";
    QTest::newRow("empty line") << "" << false << "";
}

void TestDispenserModel::controlCommands() {
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(QString, activeFaults);

    DispenserModel model;
    bool accepted = !ok;
    const QString answer = k7::sim::applyControlCommand(model, line, &accepted);
    QCOMPARE(accepted, ok);
    QVERIFY(!answer.isEmpty());
    QCOMPARE(k7::sim::activeFaults(model.faults()).join(QLatin1Char(' ')), activeFaults);

    bool done = false;
    k7::sim::applyControlCommand(model, QStringLiteral("cards 7"), &done);
    QVERIFY(done);
    QCOMPARE(model.cards(), 7);
    k7::sim::applyControlCommand(model, QStringLiteral("clear"), &done);
    QVERIFY(done);
    QCOMPARE(model.faults(), k7::sim::DispenserFaults{});
}

QTEST_GUILESS_MAIN(TestDispenserModel)
#include "tst_dispenser_model.moc"
