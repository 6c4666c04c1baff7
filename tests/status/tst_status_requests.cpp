#include "console/console_internals.h"
#include "forms/fakamain_controls.h"
#include "status/status_requests.h"
#include "support/console_bench.h"

#include <QTest>

using namespace k7;
using namespace k7::testing;

namespace fm = k7::FakamainControls;

namespace {

const QString kApExchange = QStringLiteral("SD: 02 41 50 03 10 \r\nRD: 06\r\nSD: 05\r\n");
const QString kRfExchange = QStringLiteral("SD: 02 52 46 03 15 \r\nRD: 06\r\nSD: 05\r\n");

}  // namespace

class StatusRequestsTest : public QObject {
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void clearsTheOldStatusFirst();
    void ignoredWhileAnotherHandlerTalks();
    void failedExchangeReadsNothing();
    void statusClearsDispensePending();
    void portLostBeforeTheReply();
    void portFailureInTheExchange_data();
    void portFailureInTheExchange();
};

void StatusRequestsTest::replies_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("monitor");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("interpreted");

    QTest::newRow("AP") << fm::APK7 << QByteArray::fromHex("025346303030300314")
                        << kApExchange + "RD: 02 53 46 30 30 30 30 03 14 \r\n"
                        << "0000" << QStringList{"AP 0000"};
    QTest::newRow("RF") << fm::RFK7 << QByteArray::fromHex("0253463030300324")
                        << kRfExchange + "RD: 02 53 46 30 30 30 03 24 \r\n"
                        << "000" << QStringList{"RF 000"};
    QTest::newRow("AP status characters in frame order")
        << fm::APK7 << QByteArray::fromHex("025346313234380314")
        << kApExchange + "RD: 02 53 46 31 32 34 38 03 14 \r\n"
        << "1248" << QStringList{"AP 1248"};
    QTest::newRow("first byte not STX is still read")
        << fm::APK7 << QByteArray::fromHex("155346303030300314")
        << kApExchange + "RD: 02 53 46 30 30 30 30 03 14 \r\n"
        << "0000" << QStringList{"AP 0000"};
    QTest::newRow("8-byte reply to AP is logged only")
        << fm::APK7 << QByteArray::fromHex("0253463030300324")
        << kApExchange + "RD: 02 53 46 30 30 30 03 24 \r\n"
        << "" << QStringList{};
    QTest::newRow("9-byte reply to RF is logged only")
        << fm::RFK7 << QByteArray::fromHex("025346303030300314")
        << kRfExchange + "RD: 02 53 46 30 30 30 30 03 14 \r\n"
        << "" << QStringList{};
    QTest::newRow("wrong header is logged only")
        << fm::APK7 << QByteArray::fromHex("025349303030300314")
        << kApExchange + "RD: 02 53 49 30 30 30 30 03 14 \r\n"
        << "" << QStringList{};
    QTest::newRow("two bytes") << fm::APK7 << QByteArray::fromHex("0253")
                               << kApExchange + "RD: 02 53 \r\n"
                               << "" << QStringList{};
    QTest::newRow("one byte") << fm::RFK7 << QByteArray::fromHex("15")
                              << kRfExchange + "RD: 15 \r\n"
                              << "" << QStringList{};
    QTest::newRow("no reply") << fm::APK7 << QByteArray() << kApExchange << "" << QStringList{};
}

void StatusRequestsTest::replies() {
    QFETCH(QString, button);
    QFETCH(QByteArray, reply);
    QFETCH(QString, monitor);
    QFETCH(QString, shown);
    QFETCH(QStringList, interpreted);

    ConsoleBench bench;
    bench.openMainWindow();
    bench.connect();
    bench.interpreted.clear();
    bench.replies.clear();
    if (!reply.isEmpty()) {
        bench.replies.insert(button.left(2).toLatin1(), reply);
    }

    bench.console.mainForm().click(button);

    QCOMPARE(bench.console.monitor().text(), monitor);
    QCOMPARE(bench.console.mainForm().text(fm::QuelmK7BACKVELUE), shown);
    QCOMPARE(bench.interpreted, interpreted);
    QVERIFY(ConsoleInternals(bench.console).state().CommandIdle);
    QVERIFY(bench.prompts.messages.isEmpty());
}

void StatusRequestsTest::clearsTheOldStatusFirst() {
    ConsoleBench bench;
    bench.openMainWindow();
    bench.connect();
    FakamainForm& form = bench.console.mainForm();
    form.setItems(fm::ListK71, {"an old line"});
    form.setText(fm::QuelmK7BACKVELUE, "1111");
    bench.replies.clear();

    form.click(fm::APK7);

    QVERIFY(form.items(fm::ListK71).isEmpty());
    QVERIFY(form.text(fm::QuelmK7BACKVELUE).isEmpty());
}

void StatusRequestsTest::ignoredWhileAnotherHandlerTalks() {
    ConsoleBench bench;
    bench.openMainWindow();
    bench.connect();
    const auto writesBefore = bench.port.written().size();
    ConsoleInternals(bench.console).state().CommandIdle = false;
    ConsoleInternals(bench.console).state().DispensePending = true;

    bench.console.mainForm().click(fm::RFK7);
    bench.console.mainForm().click(fm::APK7);

    QCOMPARE(bench.port.written().size(), writesBefore);
    QVERIFY(!ConsoleInternals(bench.console).state().CommandIdle);
    QVERIFY(bench.console.readModel().dispensePending());
}

void StatusRequestsTest::failedExchangeReadsNothing() {
    ConsoleBench bench;
    bench.openMainWindow();
    bench.connect();
    bench.acknowledge = false;
    bench.interpreted.clear();
    // A reply that nobody asked for must not be taken as the status.
    bench.port.inputAfter(2600ms, QByteArray::fromHex("025346303030300314"));

    bench.console.mainForm().click(fm::APK7);

    QVERIFY(bench.console.mainForm().text(fm::QuelmK7BACKVELUE).isEmpty());
    QVERIFY(bench.interpreted.isEmpty());
    QVERIFY(!bench.console.monitor().text().contains("RD: 02"));
    QVERIFY(ConsoleInternals(bench.console).state().CommandIdle);
}

void StatusRequestsTest::statusClearsDispensePending() {
    ConsoleBench bench;
    bench.openMainWindow();
    bench.connect();
    bench.acknowledge = false;

    ConsoleInternals(bench.console).state().DispensePending = true;
    bench.console.mainForm().click(fm::APK7);
    QVERIFY(bench.console.readModel().dispensePending());

    bench.console.mainForm().click(fm::RFK7);
    QVERIFY(!bench.console.readModel().dispensePending());
}

void StatusRequestsTest::portLostBeforeTheReply() {
    ConsoleBench bench;
    bench.openMainWindow();
    bench.connect();
    bench.port.onWrite = [&bench](const QByteArray& bytes) {
        if (bytes.size() > 1) {
            bench.port.inputAfter(5ms, QByteArray(1, Byte::ACK));
        } else {
            // The enquiry went out; then the adapter is pulled before the reply is read.
            bench.port.failOn(ScriptedPort::Operation::ReceivedCount, PortFailure::DeviceLost);
        }
    };

    bench.console.mainForm().click(fm::APK7);

    QVERIFY(ConsoleInternals(bench.console).state().CommandIdle);
    QVERIFY(bench.console.mainForm().text(fm::QuelmK7BACKVELUE).isEmpty());
    QCOMPARE(bench.console.mainForm().text(fm::StatusBarLine), QStringLiteral("scripted failure"));
    QVERIFY(bench.prompts.messages.isEmpty());
}

void StatusRequestsTest::portFailureInTheExchange_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("statusBar");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("device gone") << int(PortFailure::DeviceLost) << "scripted failure"
                                 << QStringList{};
    QTest::newRow("port not open")
        << int(PortFailure::PortNotOpen) << "" << QStringList{"Setup Comm. Port first"};
}

void StatusRequestsTest::portFailureInTheExchange() {
    QFETCH(int, code);
    QFETCH(QString, statusBar);
    QFETCH(QStringList, boxes);
    ConsoleBench bench;
    bench.openMainWindow();
    bench.connect();
    bench.port.failOn(ScriptedPort::Operation::Write, code);

    bench.console.mainForm().click(fm::RFK7);

    QCOMPARE(bench.console.mainForm().text(fm::StatusBarLine), statusBar);
    QStringList shown;
    for (const auto& message : bench.prompts.messages) {
        shown.append(message.text);
    }
    QCOMPARE(shown, boxes);
    QVERIFY(ConsoleInternals(bench.console).state().CommandIdle);
}

QTEST_GUILESS_MAIN(StatusRequestsTest)
#include "tst_status_requests.moc"
