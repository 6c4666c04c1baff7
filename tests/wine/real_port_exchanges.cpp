// The serial port adapter on a real COM port of the system, against a dispenser on the other
// end (k7sim on the pseudo-terminal that a Wine prefix maps to COMn): the port the system lists,
// the detection, each manual command, the baud change, the first reply after every open, a long
// run of exchanges, and a second program's open refused. tests/wine/real_port_tests.sh links the
// dispenser and names the port in K7_TEST_COM ("5" for COM5).

#include "link/device_link.h"
#include "link/device_presence.h"
#include "link/monitor_text.h"
#include "link/port_map.h"
#include "link/qt_serial_port.h"
#include "link/reply_reader.h"
#include "link/waiter.h"
#include "platform/clock.h"
#include "platform/prompts.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

using namespace k7;
using namespace std::chrono_literals;

namespace {

// The operator is never asked anything here: a prompt is a failure of the test.
class NoPrompts final : public Prompts {
public:
    void showMessage(const QString& text, const QString& title, PromptIcon) override {
        shown.append(title + QStringLiteral(": ") + text);
    }
    std::optional<SaveFileChoice> askSaveFile(const SaveFileRequest&) override {
        return std::nullopt;
    }
    void showModal(Form&) override {}
    QStringList shown;
};

int testPort() {
    return qEnvironmentVariableIntValue("K7_TEST_COM");
}

QString portName(int number) {
    return QStringLiteral("COM%1").arg(number);
}

// One console's line: the port on the system's own COMn and the link over it.
struct Line {
    explicit Line(int number = testPort())
        : port(PortMap::build({}, PortMap::detectSystemPorts())) {
        port.setCommPort(number);
    }

    void open(const QString& settings = QStringLiteral("9600n81")) {
        port.setSettings(settings);
        port.open();
    }

    // The reply that follows an acknowledged exchange, as far as it comes within a second.
    QByteArray reply(int expected) {
        QByteArray bytes;
        QElapsedTimer waited;
        waited.start();
        while (bytes.size() < expected && waited.elapsed() < 1000) {
            port.waitForInput(100ms);
            bytes += port.readAll();
        }
        return bytes;
    }

    // The four status characters of an "AP" reply, or nothing.
    QStringList advancedStatus() {
        if (link.Host_Command_Unit_timeK7(QStringLiteral("AP")) != ExchangeResult::Ok) {
            return {};
        }
        const QByteArray bytes = reply(9);
        return statusCharacters({bytes, static_cast<int>(bytes.size())}, ReplyShape::ap())
            .value_or(QStringList());
    }

    // Asks for the status until the card movement is over (operation code 0, 1 or 2).
    QStringList statusWhenStill() {
        QStringList status;
        for (int attempt = 0; attempt < 50; ++attempt) {
            status = advancedStatus();
            if (!status.isEmpty() && status.at(1) != QLatin1String("8") &&
                status.at(1) != QLatin1String("4")) {
                return status;
            }
            QTest::qWait(100);
        }
        return status;
    }

    SystemClock clock;
    QtSerialPort port;
    Waiter waiter{clock};
    MonitorText monitor;
    NoPrompts prompts;
    DeviceLink link{port, waiter, monitor, prompts};
};

int failureCode(const std::function<void()>& operation, QString* message = nullptr) {
    try {
        operation();
    } catch (const PortError& failure) {
        if (message != nullptr) {
            *message = failure.message();
        }
        return failure.code();
    }
    return 0;
}

}  // namespace

class RealPortExchanges : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void theSystemListsThePortUnderItsOwnNumber();
    void detectionSeesTheFirstReplyAfterOpening();
    void eachManualCommand_data();
    void eachManualCommand();
    void baudRateChange();
    void firstReplyAfterEveryOpen();
    void twoHundredExchangesWithoutOneLost();
    void aSecondOpenIsRefusedAsInUse();
    void aPortTheSystemDoesNotHave();
    void anUnansweredWaitEndsAtItsDeadline();
};

void RealPortExchanges::initTestCase() {
    if (testPort() <= 0) {
        QSKIP("needs a dispenser on a COM port: tests/wine/real_port_tests.sh runs this");
    }
}

void RealPortExchanges::theSystemListsThePortUnderItsOwnNumber() {
    const QString name = portName(testPort());
    QVERIFY(devicePresent(name));
    QCOMPARE(deviceBehind(QStringLiteral("\\\\.\\") + name.toLower()), name);
    const PortMap map = PortMap::build({}, PortMap::detectSystemPorts());
    const std::optional<PortMap::Device> device = map.device(testPort());
    QVERIFY2(device.has_value(), qPrintable(map.describe().join(QLatin1String("; "))));
    QCOMPARE(device->path, name);
    qInfo().noquote() << "the settings dialog shows" << PortMap::describe(testPort(), *device);
}

void RealPortExchanges::detectionSeesTheFirstReplyAfterOpening() {
    Line line;
    line.open();
    QCOMPARE(line.link.Host_Command_UnitK7(QStringLiteral("AP")), ExchangeResult::Ok);
    QCOMPARE(line.monitor.text(), QStringLiteral("SD: 02 41 50 03 10 \r\nRD: 06\r\nSD: 05\r\n"));
    const std::optional<QStringList> status =
        Reply_Read_UnitK7(line.link, line.monitor, ReplyShape::ap());
    QVERIFY2(status.has_value(), qPrintable(line.monitor.text()));
    QCOMPARE(status->size(), 4);
    QVERIFY(line.prompts.shown.isEmpty());
}

void RealPortExchanges::eachManualCommand_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("replyLength");
    // What the next status shows of the command, the operation code while a card moves.
    QTest::addColumn<QString>("operationAfter");
    QTest::newRow("RF") << "RF" << 8 << "";
    QTest::newRow("AP") << "AP" << 9 << "";
    QTest::newRow("DC") << "DC" << 0 << "8";
    QTest::newRow("CP") << "CP" << 0 << "4";
    QTest::newRow("FC4") << "FC4" << 0 << "8";
    QTest::newRow("FC0") << "FC0" << 0 << "8";
    QTest::newRow("SI") << "SI" << 6 << "";
    QTest::newRow("IN1") << "IN1" << 0 << "";
    QTest::newRow("IN0") << "IN0" << 0 << "";
    // Last: card commands that come while the dispenser resets are acknowledged and ignored.
    QTest::newRow("RS") << "RS" << 0 << "";
}

void RealPortExchanges::eachManualCommand() {
    QFETCH(QString, command);
    QFETCH(int, replyLength);
    QFETCH(QString, operationAfter);
    Line line;
    line.open();
    QVERIFY(!line.statusWhenStill().isEmpty());

    QVERIFY2(line.link.Host_Command_UnitK7(command) == ExchangeResult::Ok,
             qPrintable(line.monitor.text()));
    QVERIFY2(line.monitor.text().endsWith(QLatin1String("RD: 06\r\nSD: 05\r\n")),
             qPrintable(line.monitor.text()));
    if (replyLength > 0) {
        const QByteArray reply = line.reply(replyLength);
        QCOMPARE(reply.size(), replyLength);
        QCOMPARE(reply.at(0), '\x02');
        QCOMPARE(reply.at(replyLength - 2), '\x03');
    }
    if (!operationAfter.isEmpty()) {
        const QStringList status = line.advancedStatus();
        QVERIFY(!status.isEmpty());
        QCOMPARE(status.at(1), operationAfter);
        QVERIFY(!line.statusWhenStill().isEmpty());
    }
}

// CS changes the dispenser's rate; it answers only at the new rate after it.
void RealPortExchanges::baudRateChange() {
    Line line;
    line.open();
    QCOMPARE(line.link.Host_Command_UnitK7(QStringLiteral("CS4")), ExchangeResult::Ok);
    line.port.close();
    line.open(QStringLiteral("19200n81"));
    QCOMPARE(line.advancedStatus().size(), 4);

    QCOMPARE(line.link.Host_Command_UnitK7(QStringLiteral("CS3")), ExchangeResult::Ok);
    line.port.setSettings(QStringLiteral("9600n81"));  // on the open port
    QCOMPARE(line.advancedStatus().size(), 4);
}

void RealPortExchanges::firstReplyAfterEveryOpen() {
    Line line;
    for (int open = 0; open < 20; ++open) {
        line.open();
        QElapsedTimer answered;
        answered.start();
        QCOMPARE(line.link.Host_Command_Unit_timeK7(QStringLiteral("AP")), ExchangeResult::Ok);
        // Answered at once, not by a late notice at the end of the wait.
        QVERIFY2(answered.elapsed() < 500, qPrintable(QString::number(answered.elapsed())));
        QCOMPARE(line.reply(9).size(), 9);
        line.port.close();
    }
}

void RealPortExchanges::twoHundredExchangesWithoutOneLost() {
    Line line;
    line.open();
    int acknowledged = 0;
    int replies = 0;
    for (int exchange = 0; exchange < 200; ++exchange) {
        if (line.link.Host_Command_Unit_timeK7(QStringLiteral("AP")) == ExchangeResult::Ok) {
            ++acknowledged;
        }
        if (line.reply(9).size() == 9) {
            ++replies;
        }
    }
    QCOMPARE(acknowledged, 200);
    QCOMPARE(replies, 200);
}

void RealPortExchanges::aSecondOpenIsRefusedAsInUse() {
    Line first;
    first.open();
    Line second;
    QString message;
    QCOMPARE(failureCode([&] { second.open(); }, &message), PortFailure::PortInUse);
    QVERIFY2(message.startsWith(portName(testPort()) + QStringLiteral(" is in use by another")),
             qPrintable(message));
    QVERIFY(!second.port.isOpen());
    // The first goes on as it was.
    QCOMPARE(first.advancedStatus().size(), 4);
    first.port.close();
    second.open();
    QCOMPARE(second.advancedStatus().size(), 4);
}

void RealPortExchanges::aPortTheSystemDoesNotHave() {
    const int missing = testPort() == 8 ? 7 : 8;
    QVERIFY(!devicePresent(portName(missing)));
    Line line(missing);
    line.port.setPortMap([&] {
        PortMap map;
        map.set(missing, {portName(missing), QString()});
        return map;
    }());
    QString message;
    QCOMPARE(failureCode([&] { line.open(); }, &message), PortFailure::NoSuchPort);
    QVERIFY2(message.startsWith(portName(missing) + QStringLiteral(": the system has no port")),
             qPrintable(message));
    QCOMPARE(failureCode([&] { line.port.write("x"); }), PortFailure::PortNotOpen);
}

void RealPortExchanges::anUnansweredWaitEndsAtItsDeadline() {
    Line line;
    line.open();
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!line.port.waitForInput(300ms));
    QVERIFY2(waited.elapsed() >= 300, qPrintable(QString::number(waited.elapsed())));
    QVERIFY2(waited.elapsed() < 1000, qPrintable(QString::number(waited.elapsed())));
}

QTEST_GUILESS_MAIN(RealPortExchanges)
#include "real_port_exchanges.moc"
