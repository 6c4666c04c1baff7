// k7sim on a real pseudo-terminal, answered by the console's real serial adapter. These are
// the few tests that run in real time.

#include "link/device_link.h"
#include "link/monitor_text.h"
#include "link/port_map.h"
#include "link/qt_serial_port.h"
#include "link/waiter.h"
#include "platform/clock.h"
#include "support/doubles/scripted_prompts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <csignal>
#include <memory>

using namespace std::chrono_literals;
using k7::ExchangeResult;

namespace {

QString simulatorPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/k7sim");
}

// k7sim as a child process, and the console's link to it.
class Session {
public:
    explicit Session(const QStringList& arguments) {
        process_.setProgram(simulatorPath());
        process_.setArguments(arguments);
        process_.start();
    }

    ~Session() {
        port_.close();
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // The next line k7sim prints, waiting up to five seconds for it.
    QString nextLine() {
        QElapsedTimer waited;
        waited.start();
        while (!process_.canReadLine() && waited.elapsed() < 5000) {
            process_.waitForReadyRead(100);
        }
        const QString line = QString::fromLocal8Bit(process_.readLine()).trimmed();
        printed_.append(line);
        return line;
    }

    // Reads lines until one contains the text.
    bool waitForLine(const QString& text) {
        for (int line = 0; line < 50; ++line) {
            const QString next = nextLine();
            if (next.contains(text)) {
                return true;
            }
            if (next.isEmpty() && process_.state() == QProcess::NotRunning) {
                return false;
            }
        }
        return false;
    }

    void connect(const QString& devicePath, const QString& settings = QStringLiteral("9600n81")) {
        port_.close();
        k7::PortMap map;
        map.set(1, {devicePath, QString()});
        port_.setPortMap(map);
        port_.setCommPort(1);
        port_.setSettings(settings);
        port_.open();
    }

    // The reply that follows an acknowledged exchange, as far as it comes within a second.
    QByteArray reply(int expected) {
        QByteArray bytes;
        QElapsedTimer waited;
        waited.start();
        while (bytes.size() < expected && waited.elapsed() < 1000) {
            port_.waitForInput(100ms);
            bytes += port_.readAll();
        }
        return bytes;
    }

    void control(const QByteArray& line) { process_.write(line + '\n'); }

    QProcess& process() { return process_; }
    k7::QtSerialPort& port() { return port_; }
    k7::DeviceLink& link() { return link_; }
    k7::MonitorText& monitor() { return monitor_; }
    const QStringList& printed() const { return printed_; }

private:
    QProcess process_;
    QStringList printed_;
    k7::SystemClock clock_;
    k7::QtSerialPort port_;
    k7::Waiter waiter_{clock_};
    k7::MonitorText monitor_;
    k7::ScriptedPrompts prompts_;
    k7::DeviceLink link_{port_, waiter_, monitor_, prompts_};
};

}  // namespace

class TestK7simPty : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void advancedStatusExchange();
    void peerComesAndGoesAndFaultsSwitch();
    void faultsFromTheStart_data();
    void faultsFromTheStart();
    void unplugAndPlugBackIn();
    void baudRateChangeOnTheLine();
};

void TestK7simPty::initTestCase() {
    QVERIFY2(QFileInfo(simulatorPath()).isExecutable(),
             qPrintable(QStringLiteral("build the k7sim program first: ") + simulatorPath()));
}

void TestK7simPty::advancedStatusExchange() {
    Session session({QStringLiteral("-v")});
    const QString device = session.nextLine();
    QVERIFY2(device.startsWith(QStringLiteral("/dev/")), qPrintable(device));
    session.connect(device);

    QCOMPARE(session.link().Host_Command_UnitK7(QStringLiteral("AP")), ExchangeResult::Ok);
    QCOMPARE(session.monitor().text(),
             QStringLiteral("SD: 02 41 50 03 10 \r\nRD: 06\r\nSD: 05\r\n"));
    QCOMPARE(session.reply(9).toHex(' '), QByteArray("02 53 46 30 30 30 30 03 14"));

    // The trace shows each frame with a millisecond time stamp, the command received named
    // and the acknowledge told as such.
    QVERIFY(session.waitForLine(QStringLiteral("RX 02 41 50 03 10")));
    QVERIFY(session.printed().back().contains(QRegularExpression(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d RX 02 41 50 03 10  \\(AP\\)$"))));
    QVERIFY(session.waitForLine(QStringLiteral("TX 06")));
    QVERIFY(session.printed().back().endsWith(QStringLiteral(" TX 06  (ACK)")));
    QVERIFY(session.waitForLine(QStringLiteral("TX 02 53 46 30 30 30 30 03 14")));

    // SIGTERM ends it cleanly.
    session.process().terminate();
    QVERIFY(session.process().waitForFinished(5000));
    QCOMPARE(session.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(session.process().exitCode(), 0);
}

void TestK7simPty::peerComesAndGoesAndFaultsSwitch() {
    Session session({QStringLiteral("--dispense-time"), QStringLiteral("50")});
    const QString device = session.nextLine();
    session.connect(device);
    QCOMPARE(session.link().Host_Command_UnitK7(QStringLiteral("DC")), ExchangeResult::Ok);

    // The console closes the port and opens it again: the dispenser is still there.
    session.port().close();
    QTest::qWait(100);
    session.port().open();
    QCOMPARE(session.link().Host_Command_UnitK7(QStringLiteral("RF")), ExchangeResult::Ok);
    QCOMPARE(session.reply(8).toHex(' '), QByteArray("02 53 46 30 30 31 03 25"));

    // A fault switched on while it runs.
    session.control("fault nak");
    QVERIFY(session.waitForLine(QStringLiteral("fault nak on")));
    QCOMPARE(session.link().Host_Command_UnitK7(QStringLiteral("AP")), ExchangeResult::Error);
    QCOMPARE(session.monitor().text(), QStringLiteral("SD: 02 41 50 03 10 \r\nRD: \r\n"));

    // SIGINT ends it cleanly as well.
    ::kill(static_cast<pid_t>(session.process().processId()), SIGINT);
    QVERIFY(session.process().waitForFinished(5000));
    QCOMPARE(session.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(session.process().exitCode(), 0);
}

void TestK7simPty::faultsFromTheStart_data() {
    QTest::addColumn<QStringList>("arguments");
    // As "status" lists the faults that are on.
    QTest::addColumn<QString>("faults");
    QTest::newRow("a fault") << QStringList{"--fault", "nak"} << "nak";
    QTest::newRow("a fault with its number")
        << QStringList{"--fault", "fail-every=2"} << "fail-every=2";
    QTest::newRow("a jam with its code") << QStringList{"--fault", "jam=3"} << "jam=3";
    QTest::newRow("two faults") << QStringList{"--fault", "fail-every=5", "--fault", "bad-bcc"}
                                << "bad-bcc fail-every=5";
}

void TestK7simPty::faultsFromTheStart() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, faults);
    Session session(arguments);
    QVERIFY(session.nextLine().startsWith(QStringLiteral("/dev/")));
    session.control("status");
    QVERIFY(session.waitForLine(QStringLiteral("status ")));
    QVERIFY2(session.printed().back().endsWith(QStringLiteral("faults: ") + faults),
             qPrintable(session.printed().back()));
}

// As a USB adapter pulled out and put back: its fixed name goes with the device, and comes
// back leading to a new device, behind which the dispenser is as it was.
void TestK7simPty::unplugAndPlugBackIn() {
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("by-id-link"));
    Session session(
        {QStringLiteral("--link"), link, QStringLiteral("--dispense-time"), QStringLiteral("50")});
    QVERIFY(session.nextLine().startsWith(QStringLiteral("/dev/")));
    session.connect(link);
    QCOMPARE(session.link().Host_Command_UnitK7(QStringLiteral("DC")), ExchangeResult::Ok);
    QTest::qWait(200);  // the card reaches the door

    session.control("unplug");
    QVERIFY(session.waitForLine(QStringLiteral("unplugged: ")));
    QCOMPARE(session.link().Host_Command_UnitK7(QStringLiteral("AP")), ExchangeResult::Error);
    QVERIFY(!session.port().isOpen());
    QVERIFY(!QFileInfo(link).isSymLink());
    try {
        session.connect(link);
        QFAIL("the unplugged dispenser's link opened");
    } catch (const k7::PortError& failure) {
        QCOMPARE(failure.code(), k7::PortFailure::NoSuchPort);
    }

    session.control("plug");
    QVERIFY(session.waitForLine(QStringLiteral("plugged in: ")));
    const QString device = session.printed().back().section(QStringLiteral("plugged in: "), 1);
    QCOMPARE(QFileInfo(link).symLinkTarget(), device);
    session.connect(link);
    QCOMPARE(session.link().Host_Command_UnitK7(QStringLiteral("AP")), ExchangeResult::Ok);
    QCOMPARE(session.reply(9).toHex(' '), QByteArray("02 53 46 30 30 30 31 03 15"));
    session.control("status");
    QVERIFY(session.waitForLine(QStringLiteral("status ")));
    QVERIFY2(session.printed().back().contains(
                 QStringLiteral("cards 49, bin 0, card in the door, dispensed out 0, captured 0")),
             qPrintable(session.printed().back()));

    // Ended, it takes its link away.
    session.process().terminate();
    QVERIFY(session.process().waitForFinished(5000));
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestK7simPty::baudRateChangeOnTheLine() {
    Session session({});
    const QString device = session.nextLine();
    session.connect(device, QStringLiteral("19200n81"));
    QCOMPARE(session.link().Host_Command_UnitK7(QStringLiteral("AP")), ExchangeResult::Error);
    QVERIFY(session.waitForLine(QStringLiteral("the peer sends at 19200 baud")));

    session.connect(device);
    QCOMPARE(session.link().Host_Command_UnitK7(QStringLiteral("CS4")), ExchangeResult::Ok);
    QCOMPARE(session.link().Host_Command_UnitK7(QStringLiteral("AP")), ExchangeResult::Error);
    session.connect(device, QStringLiteral("19200n81"));
    QCOMPARE(session.link().Host_Command_UnitK7(QStringLiteral("AP")), ExchangeResult::Ok);
    QCOMPARE(session.reply(9).toHex(' '), QByteArray("02 53 46 30 30 30 30 03 14"));
}

QTEST_GUILESS_MAIN(TestK7simPty)
#include "tst_k7sim_pty.moc"
