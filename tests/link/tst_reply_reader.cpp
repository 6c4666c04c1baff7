#include "link/device_link.h"
#include "link/monitor_text.h"
#include "link/reply_reader.h"
#include "support/doubles/scripted_port.h"
#include "support/doubles/scripted_prompts.h"

#include <QTest>

using namespace k7;
using namespace std::chrono_literals;
using k7::testing::ScriptedPort;

Q_DECLARE_METATYPE(std::optional<QStringList>)

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// A reply of n bytes: STX "S" "F", then 0x10, 0x11, ... for the rest.
QByteArray longReply(int n) {
    QByteArray bytes = hex("025346");
    for (int i = 3; i < n; ++i) {
        bytes.append(static_cast<char>(0x10 + i - 3));
    }
    return bytes;
}

}  // namespace

class ReplyReaderTest : public QObject {
    Q_OBJECT
private slots:
    void replyLine_data();
    void replyLine();
    void detectionReplyLine_data();
    void detectionReplyLine();
    void statusCharacters_data();
    void statusCharacters();
    void readerPausesThenLogsAndChecks();
    void readerLogsNothingWhenNothingArrived();
    void readerUsesTheCountTakenBeforeTheRead();
};

void ReplyReaderTest::replyLine_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("line");

    QTest::newRow("AP reply") << hex("025346303030300314") << 9
                              << "RD: 02 53 46 30 30 30 30 03 14 \r\n";
    QTest::newRow("RF reply") << hex("0253463030300324") << 8 << "RD: 02 53 46 30 30 30 03 24 \r\n";
    QTest::newRow("first byte shown as 02 whatever it holds")
        << hex("155346303030300314") << 9 << "RD: 02 53 46 30 30 30 30 03 14 \r\n";
    QTest::newRow("byte 1 below 16 has one digit, later bytes two")
        << hex("020A0B01") << 4 << "RD: 02 A 0B 01 \r\n";
    QTest::newRow("two bytes") << hex("0253") << 2 << "RD: 02 53 \r\n";
    QTest::newRow("single byte shows itself") << hex("15") << 1 << "RD: 15 \r\n";
    QTest::newRow("nothing") << QByteArray() << 0 << QString();
    QTest::newRow("only the counted bytes")
        << hex("0253463030300324FF") << 8 << "RD: 02 53 46 30 30 30 03 24 \r\n";
    QTest::newRow("a count beyond the bytes read stops at the bytes")
        << hex("025346") << 9 << "RD: 02 53 46 \r\n";

    // Wraps after byte 24 and byte 49, as the send line does.
    QString wrapped = QStringLiteral("RD: 02 53 46 ");
    for (int i = 3; i < 52; ++i) {
        wrapped += QStringLiteral("%1 ").arg(0x10 + i - 3, 2, 16, QLatin1Char('0')).toUpper();
        if ((i + 1) % 25 == 0) {
            wrapped += QStringLiteral("\r\n    ");
        }
    }
    wrapped += QStringLiteral("\r\n");
    QTest::newRow("52 bytes wrap twice") << longReply(52) << 52 << wrapped;
}

void ReplyReaderTest::replyLine() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, length);
    QFETCH(QString, line);
    QCOMPARE(k7::replyLine({bytes, length}), line);
}

void ReplyReaderTest::detectionReplyLine_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");

    QTest::newRow("AP reply") << hex("025346303030300314") << "RD: 02 53 46 30 30 30 30 03 14\r\n";
    QTest::newRow("last byte below 16 without leading zero")
        << hex("025346303030300304") << "RD: 02 53 46 30 30 30 30 03 4\r\n";
    QTest::newRow("three bytes") << hex("020A0B") << "RD: 02 A B\r\n";
    QTest::newRow("two bytes show byte 1 once") << hex("0253") << "RD: 02 53\r\n";
    QTest::newRow("one byte gives no line") << hex("06") << QString();
    QTest::newRow("nothing gives no line") << QByteArray() << QString();

    QString wrapped = QStringLiteral("RD: 02 53 46 ");
    for (int i = 3; i < 29; ++i) {
        wrapped += QStringLiteral("%1 ").arg(0x10 + i - 3, 2, 16, QLatin1Char('0')).toUpper();
        if ((i + 1) % 25 == 0) {
            wrapped += QStringLiteral("\r\n    ");
        }
    }
    wrapped += QStringLiteral("2A\r\n");
    QTest::newRow("30 bytes wrap after byte 24") << longReply(30) << wrapped;
}

void ReplyReaderTest::detectionReplyLine() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);
    QCOMPARE(k7::detectionReplyLine({bytes, static_cast<int>(bytes.size())}), line);
}

void ReplyReaderTest::statusCharacters_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("advanced");
    QTest::addColumn<std::optional<QStringList>>("status");

    const QStringList fourZeros = {"0", "0", "0", "0"};
    QTest::newRow("AP well-formed")
        << hex("025346313234380314") << true << std::optional(QStringList{"1", "2", "4", "8"});
    QTest::newRow("RF well-formed")
        << hex("0253463030300324") << false << std::optional(QStringList{"0", "0", "0"});
    QTest::newRow("first byte not STX, still read")
        << hex("FF5346303030300314") << true << std::optional(fourZeros);
    QTest::newRow("wrong end byte and check byte, still read")
        << hex("025346303030307777") << true << std::optional(fourZeros);
    QTest::newRow("AP reply of 8 bytes")
        << hex("0253463030300324") << true << std::optional<QStringList>();
    QTest::newRow("9-byte reply to RF")
        << hex("025346303030300314") << false << std::optional<QStringList>();
    QTest::newRow("wrong byte 1") << hex("025446303030300314") << true
                                  << std::optional<QStringList>();
    QTest::newRow("lower-case header")
        << hex("027366303030300314") << true << std::optional<QStringList>();
    QTest::newRow("two bytes") << hex("0253") << true << std::optional<QStringList>();
}

void ReplyReaderTest::statusCharacters() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, advanced);
    QFETCH(std::optional<QStringList>, status);
    const ReplyShape shape = advanced ? ReplyShape::ap() : ReplyShape::rf();
    QCOMPARE(k7::statusCharacters({bytes, static_cast<int>(bytes.size())}, shape), status);
}

namespace {

struct ReaderBench {
    VirtualClock clock;
    ScriptedPort port{clock};
    Waiter waiter{clock};
    MonitorText monitor;
    ScriptedPrompts prompts;
    DeviceLink link{port, waiter, monitor, prompts};
};

}  // namespace

void ReplyReaderTest::readerPausesThenLogsAndChecks() {
    ReaderBench bench;
    const Clock::Micros start = bench.clock.monotonic();
    bench.port.inputAfter(499ms, hex("025346303030300314"));
    const auto status = Reply_Read_UnitK7(bench.link, bench.monitor, ReplyShape::ap());
    QCOMPARE(bench.clock.monotonic() - start, Clock::Micros(500ms));
    QCOMPARE(status, std::optional(QStringList{"0", "0", "0", "0"}));
    QCOMPARE(bench.monitor.text(), QStringLiteral("RD: 02 53 46 30 30 30 30 03 14 \r\n"));
}

void ReplyReaderTest::readerLogsNothingWhenNothingArrived() {
    ReaderBench bench;
    bench.port.inputAfter(501ms, hex("025346303030300314"));
    QCOMPARE(Reply_Read_UnitK7(bench.link, bench.monitor, ReplyShape::ap()),
             std::optional<QStringList>());
    QVERIFY(bench.monitor.text().isEmpty());
    // The late reply is still waiting for whoever reads next.
    bench.clock.advance(1ms);
    QCOMPARE(bench.port.receivedCount(), 9);
}

void ReplyReaderTest::readerUsesTheCountTakenBeforeTheRead() {
    ReaderBench bench;
    bench.port.inputAfter(100ms, hex("0253463030"));
    // The rest arrives while the bytes are being read: the reply is the five counted bytes.
    bench.port.inputAfter(500ms + 1us, hex("30300314"));
    bench.port.readAllTakes = 1ms;
    const ReceivedReply reply = readReply(bench.link, 500);
    QCOMPARE(reply.length, 5);
    QCOMPARE(reply.bytes, hex("025346303030300314"));
    QCOMPARE(k7::statusCharacters(reply, ReplyShape::ap()), std::optional<QStringList>());
}

QTEST_GUILESS_MAIN(ReplyReaderTest)
#include "tst_reply_reader.moc"
