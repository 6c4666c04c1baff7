#include "link/device_link.h"
#include "link/frame.h"
#include "link/line_diagnostics.h"
#include "link/monitor_text.h"
#include "link/qt_serial_port.h"
#include "link/reply_reader.h"
#include "sim/simulated_port.h"
#include "support/doubles/scripted_port.h"
#include "support/doubles/scripted_prompts.h"
#include "support/doubles/virtual_clock.h"
#include "support/pseudo_terminal.h"

#include <QLoggingCategory>
#include <QTest>

#include <algorithm>
#include <utility>

using namespace k7;
using namespace std::chrono_literals;
using k7::testing::PseudoTerminal;
using k7::testing::ScriptedPort;

namespace {

struct LogLine {
    QtMsgType type;
    QString text;
};

// What the link's category said during a row; everything else goes where it always goes.
QList<LogLine> linkLog;
QtMessageHandler otherMessages = nullptr;

void catchLinkLog(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (qstrcmp(context.category, "k7.link") == 0) {
        linkLog.append({type, text});
    } else if (otherMessages != nullptr) {
        otherMessages(type, context, text);
    }
}

enum class Event {
    Open,
    OpenFailure,
    Close,
    DeviceLostInACall,
    DeviceLostWhileIdle,
    Nak,
    AcknowledgeAfterTheDeadline,
    AcknowledgeOwedBySilence,
    NoAnswer,
    PortNotOpen,
    ReplyReadFails,
};

PortMap mapCom1To(const QString& path) {
    PortMap map;
    map.set(1, {path, QString()});
    return map;
}

// The link of a console around a port, on whatever clock the port runs.
struct Link {
    Link(SerialPort& port, Clock& clock) : waiter(clock), link(port, waiter, monitor, prompts) {}
    Waiter waiter;
    MonitorText monitor;
    ScriptedPrompts prompts;
    DeviceLink link;
};

// The real adapter on a pseudo-terminal. Returns the device, as the lines name it.
QString throughTheAdapter(Event event) {
    PseudoTerminal pty;
    if (!pty.isValid()) {
        return {};
    }
    QtSerialPort port(mapCom1To(pty.slavePath()));
    auto failsWith = [](int code, const std::function<void()>& operation) {
        try {
            operation();
        } catch (const PortError& failure) {
            return failure.code() == code;
        }
        return false;
    };
    switch (event) {
        case Event::Open:
            port.open();
            break;
        case Event::OpenFailure:
            port.setPortMap(mapCom1To(QStringLiteral("/dev/ttyUSB-not-there")));
            if (!failsWith(PortFailure::NoSuchPort, [&] { port.open(); })) {
                return {};
            }
            return QStringLiteral("/dev/ttyUSB-not-there");
        case Event::Close:
            port.open();
            linkLog.clear();
            port.close();
            break;
        case Event::DeviceLostInACall:
            port.open();
            linkLog.clear();
            pty.unplug();
            if (!failsWith(PortFailure::DeviceLost, [&] { port.waitForInput(2s); })) {
                return {};
            }
            break;
        case Event::DeviceLostWhileIdle:
            port.open();
            linkLog.clear();
            pty.unplug();
            // Only the event loop sees it.
            if (!QTest::qWaitFor([&port] { return !port.isOpen(); }, 2000)) {
                return {};
            }
            break;
        case Event::Nak: {
            port.open();
            SystemClock clock;
            Link link(port, clock);
            pty.write(QByteArray(1, Byte::NAK));  // waiting already: read right after the write
            if (link.link.Host_Command_UnitK7(QStringLiteral("AP")) != ExchangeResult::Error) {
                return {};
            }
            break;
        }
        default:
            return {};
    }
    return pty.slavePath();
}

// Exchanges on virtual time, with a scripted port or the simulated dispenser.
bool throughAnExchange(Event event) {
    VirtualClock clock(100.25);  // an exchange waits 1.75 s for its acknowledge
    if (event == Event::AcknowledgeOwedBySilence) {
        // The acknowledge comes after every deadline: the first exchange hears nothing, the
        // second reads the first one's acknowledge.
        sim::DispenserOptions options;
        options.faults.lateAck = true;
        sim::SimulatedPort port(clock, options);
        port.open();
        Link link(port, clock);
        LineDiagnostics diagnostics;
        link.link.setDiagnostics(&diagnostics);
        return link.link.Host_Command_Unit_timeK7(QStringLiteral("AP")) == ExchangeResult::Error &&
               link.link.Host_Command_Unit_timeK7(QStringLiteral("RF")) == ExchangeResult::Ok;
    }
    ScriptedPort port(clock);
    Link link(port, clock);
    switch (event) {
        case Event::AcknowledgeAfterTheDeadline:
            port.onWrite = [&port](const QByteArray& written) {
                if (written.size() > 1) {
                    port.inputAfter(1750ms - 1us, QByteArray(1, Byte::ACK));
                }
            };
            port.readAllTakes = 2us;  // read as the deadline passes
            break;
        case Event::NoAnswer:
            break;
        case Event::PortNotOpen:
            port.close();
            break;
        case Event::ReplyReadFails:
            port.onWrite = [&port](const QByteArray& written) {
                if (written.size() > 1) {
                    port.inputAfter(5ms, QByteArray(1, Byte::ACK));
                } else {
                    port.failOn(ScriptedPort::Operation::ReceivedCount, PortFailure::DeviceLost);
                }
            };
            if (link.link.Host_Command_UnitK7(QStringLiteral("RF")) != ExchangeResult::Ok) {
                return false;
            }
            try {
                readReply(link.link, 500);
            } catch (const PortError&) {
                return true;
            }
            return false;
        default:
            return false;
    }
    return link.link.Host_Command_UnitK7(QStringLiteral("AP")) == ExchangeResult::Error;
}

bool onTheAdapter(Event event) {
    return event <= Event::Nak;
}

}  // namespace

class LinkLogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void eventsAreLoggedOnlyWhenSwitchedOn_data();
    void eventsAreLoggedOnlyWhenSwitchedOn();
};

void LinkLogTest::initTestCase() {
    otherMessages = qInstallMessageHandler(catchLinkLog);
}

void LinkLogTest::cleanupTestCase() {
    qInstallMessageHandler(otherMessages);
}

void LinkLogTest::cleanup() {
    QLoggingCategory::setFilterRules(QString());
    linkLog.clear();
}

void LinkLogTest::eventsAreLoggedOnlyWhenSwitchedOn_data() {
    QTest::addColumn<Event>("event");
    QTest::addColumn<QString>("line");  // what a line says; %device: the device's path

    QTest::newRow("open") << Event::Open << "COM1: opened %device at 9600n81";
    QTest::newRow("open failure")
        << Event::OpenFailure << "COM1: not opened (8002): COM1: the device %device does not exist";
    QTest::newRow("close") << Event::Close << "COM1: closed %device";
    QTest::newRow("device lost in a call") << Event::DeviceLostInACall << "COM1: %device went away";
    QTest::newRow("device lost while idle")
        << Event::DeviceLostWhileIdle << "COM1: %device went away";
    QTest::newRow("NAK") << Event::Nak << "AP: NAK instead of acknowledge";
    QTest::newRow("acknowledge after the deadline")
        << Event::AcknowledgeAfterTheDeadline << "AP: acknowledge after the deadline, refused";
    QTest::newRow("acknowledge owed by a silent exchange")
        << Event::AcknowledgeOwedBySilence
        << "AP: acknowledge after the deadline, read by the exchange of RF";
    QTest::newRow("no answer") << Event::NoAnswer << "AP: no answer by the deadline";
    QTest::newRow("port not open")
        << Event::PortNotOpen << "AP: the exchange failed on the port (8018): Port not open";
    QTest::newRow("reply read fails")
        << Event::ReplyReadFails << "RF: reading the reply failed (8022)";
}

void LinkLogTest::eventsAreLoggedOnlyWhenSwitchedOn() {
    QFETCH(Event, event);
    QFETCH(QString, line);

    for (const bool on : {false, true}) {
        // Off is the category's own default: no rule at all.
        QLoggingCategory::setFilterRules(on ? QStringLiteral("k7.link.debug=true") : QString());
        linkLog.clear();
        QString device;
        if (onTheAdapter(event)) {
            device = throughTheAdapter(event);
            QVERIFY2(!device.isEmpty(), "the adapter did not do what the row asks");
        } else {
            QVERIFY2(throughAnExchange(event), "the exchange did not go as the row asks");
        }

        if (!on) {
            QVERIFY2(linkLog.isEmpty(), qPrintable(linkLog.value(0).text));
            continue;
        }
        const QString expected = QString(line).replace(QLatin1String("%device"), device);
        QStringList said;
        for (const LogLine& logged : std::as_const(linkLog)) {
            QCOMPARE(logged.type, QtDebugMsg);  // routine: never a warning
            said.append(logged.text);
        }
        const bool found = std::any_of(said.cbegin(), said.cend(), [&](const QString& text) {
            return text.startsWith(expected);
        });
        QVERIFY2(found, qPrintable(QStringLiteral("expected \"%1\" among:\n%2")
                                       .arg(expected, said.join(QLatin1Char('\n')))));
    }
}

// Rules from outside would override the ones each row sets.
int main(int argc, char** argv) {
    qunsetenv("QT_LOGGING_RULES");
    QCoreApplication app(argc, argv);
    LinkLogTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_link_log.moc"
