// Every port fault, whoever meets it, takes one road through the console: the operator is told
// first (a box, or the reason in the status bar line), then the poll and the automatic test stop
// if the port is found not open, then the console watches for a device that went away, and a
// listener added after all of them hears of it last.

#include "console/console.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/fakamain_controls.h"
#include "link/frame.h"
#include "link/qt_serial_port.h"
#include "platform/clock.h"
#include "support/console_bench.h"
#include "support/doubles/scripted_port.h"
#include "support/doubles/scripted_prompts.h"
#include "support/doubles/virtual_scheduler.h"
#include "support/pseudo_terminal.h"

#include <QTest>

#include <thread>

using namespace k7;
using namespace std::chrono_literals;
using k7::testing::PseudoTerminal;
using k7::testing::ScriptedPort;
namespace fm = k7::FakamainControls;
namespace comm = k7::ComPortSetK7Controls;

namespace {

const QByteArray kAllZerosReply = QByteArray::fromHex("025346303030300314");

// A window timer that says when the poll stops and when the console starts to watch for a
// lost device; otherwise the timer it wraps.
class WatchedTimer final : public Timer {
public:
    WatchedTimer(std::unique_ptr<Timer> timer, QString name, QStringList& effects)
        : timer_(std::move(timer)), name_(std::move(name)), effects_(effects) {
        timer_->setHandler([this] { fire(); });
    }
    void setInterval(int milliseconds) override { timer_->setInterval(milliseconds); }
    int interval() const override { return timer_->interval(); }
    void setEnabled(bool enabled) override {
        if (enabled != timer_->isEnabled()) {
            if (name_ == QLatin1String("TimerK7") && !enabled) {
                effects_.append(QStringLiteral("poll stops"));
            } else if (name_ == QLatin1String("lost device watch") && enabled) {
                effects_.append(QStringLiteral("watch for the device"));
            }
        }
        timer_->setEnabled(enabled);
    }
    bool isEnabled() const override { return timer_->isEnabled(); }

private:
    std::unique_ptr<Timer> timer_;
    QString name_;
    QStringList& effects_;
};

class WatchedTimers final : public TimerFactory {
public:
    WatchedTimers(TimerFactory& timers, QStringList& effects)
        : timers_(timers), effects_(effects) {}
    std::unique_ptr<Timer> createTimer(const QString& name) override {
        return std::make_unique<WatchedTimer>(timers_.createTimer(name), name, effects_);
    }

private:
    TimerFactory& timers_;
    QStringList& effects_;
};

QString siteText(PortFaultSite site) {
    switch (site) {
        case PortFaultSite::Opening:
            return QStringLiteral("while opening");
        case PortFaultSite::Exchange:
            return QStringLiteral("in an exchange");
        case PortFaultSite::Idle:
            return QStringLiteral("while idle");
    }
    return {};
}

// A console whose main window is open, on the given port, clock and timers; COM1 names the
// device. Everything the operator sees of a fault goes into `effects`, in order: the status bar
// line, each box, the poll stopping, the "Stop" button of the automatic test going grey, the
// watch for a lost device, and what a listener added last is told.
struct FaultBench {
    FaultBench(SerialPort& port, Clock& clock, TimerFactory& timers, const QString& device)
        : watchedTimers(timers, effects),
          console(ConsoleSeams{port, clock, watchedTimers, prompts,
                               [device](int number) -> std::optional<PortMap::Device> {
                                   if (number != 1) {
                                       return std::nullopt;
                                   }
                                   return PortMap::Device{device, QString()};
                               }}) {
        FakamainForm& main = console.mainForm();
        QObject::connect(&main, &Form::controlChanged, [this, &main](const QString& name) {
            if (name == fm::StatusBarLine) {
                effects.append(QStringLiteral("status bar: ") + main.text(fm::StatusBarLine));
            } else if (name == fm::AutostopK7 && !main.isEnabled(fm::AutostopK7)) {
                effects.append(QStringLiteral("test stops"));
            }
        });
        prompts.whileOpen = [this] {
            if (prompts.messages.size() > boxesSeen) {
                boxesSeen = prompts.messages.size();
                effects.append(QStringLiteral("box: ") + prompts.messages.last().text);
            }
        };
        console.link().addFailureListener([this](const PortFault& fault) {
            effects.append(
                QStringLiteral("told %1 %2").arg(fault.code()).arg(siteText(fault.site)));
        });
        console.start();
        console.aboutForm().click(AboutDialogControls::Command2);
    }

    // "Comm Setup", then OK; what it shows is no fault's.
    void commSetup() {
        prompts.onModal = [this](Form&) { console.comPortForm().click(comm::Command1); };
        console.mainForm().click(fm::ComSetK7);
        prompts.onModal = {};
    }

    QStringList effects;
    qsizetype boxesSeen = 0;
    WatchedTimers watchedTimers;
    ScriptedPrompts prompts;
    Console console;
};

// The whole console on virtual time, with a scripted dispenser that reports all zeros.
struct ScriptedBench : k7::testing::ScriptedDispenser {
    ScriptedBench() {
        port.onWrite = [this](const QByteArray& bytes) { dispenserSees(port, bytes); };
        replies.insert("AP", kAllZerosReply);
        // The replies stay uninterpreted: no dispense ever ends, a test stays under way.
        bench.console.setStatusInterpreter(
            std::make_unique<k7::testing::RecordingInterpreter>(interpreted));
    }

    VirtualClock clock;
    VirtualScheduler scheduler{clock};
    ScriptedPort port{clock, false};
    QStringList interpreted;
    FaultBench bench{port, clock, scheduler, QStringLiteral("/dev/ttyUSB0")};
};

// The console's real adapter on a pseudo-terminal, in real time. The poll's timer never fires
// (its scheduler's clock stands still), so only the operator's clicks talk to the dispenser,
// which the test plays on the other end from a thread of its own while the console waits.
struct AdapterBench {
    AdapterBench() {
        PortMap map;
        map.set(1, {pty.slavePath(), QString()});
        port.setPortMap(map);
    }
    ~AdapterBench() {
        if (dispenser.joinable()) {
            dispenser.join();
        }
    }

    // Acknowledges the probe and answers its enquiry with a status reply.
    void connect() {
        dispenser = std::thread([this] {
            if (receive(5).size() == 5) {
                pty.write(QByteArray(1, Byte::ACK));
                if (receive(1) == QByteArray(1, Byte::ENQ)) {
                    pty.write(kAllZerosReply);
                }
            }
        });
        bench.commSetup();
        dispenser.join();
    }

    // The next command frame comes, and the device goes before it is acknowledged.
    void unplugAfterTheNextCommand() {
        dispenser = std::thread([this] {
            receive(5);
            pty.unplug();
        });
    }

    // Up to `count` bytes within three seconds. Until the console opens the device, its other
    // end reads nothing but a hang-up.
    QByteArray receive(qsizetype count) {
        QByteArray bytes;
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (bytes.size() < count && std::chrono::steady_clock::now() < end) {
            const QByteArray more = pty.read(count - bytes.size(), 100ms);
            if (more.isEmpty()) {
                std::this_thread::sleep_for(5ms);
            }
            bytes += more;
        }
        return bytes;
    }

    PseudoTerminal pty;
    QtSerialPort port;
    SystemClock clock;
    VirtualClock standingStill;
    VirtualScheduler timers{standingStill};
    std::thread dispenser;
    FaultBench bench{port, clock, timers, pty.slavePath()};
};

// Matches the effects one by one; an expected effect that ends in "*" stands for any effect
// that starts with the rest.
QStringList matchedAgainst(QStringList seen, const QStringList& expected) {
    for (qsizetype i = 0; i < std::min(seen.size(), expected.size()); ++i) {
        const QString& wanted = expected.at(i);
        if (wanted.endsWith(QLatin1Char('*')) && seen.at(i).startsWith(wanted.chopped(1))) {
            seen[i] = wanted;
        }
    }
    return seen;
}

enum class Fault {
    LostInAnExchange,
    WriteFails,
    PortNotOpenInAnExchange,
    OpeningFails,
    LostInAnExchangeOnTheAdapter,
    LostWhileIdleOnTheAdapter,
};

}  // namespace

Q_DECLARE_METATYPE(Fault)

class PortFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void eachFaultIsToldThenHeard_data();
    void eachFaultIsToldThenHeard();
};

void PortFaultsTest::eachFaultIsToldThenHeard_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("code");  // the scripted port's failure; 0 on the adapter
    // What the operator and the last listener see, in order; %device is the device's path.
    QTest::addColumn<QStringList>("effects");

    QTest::newRow("device lost in an exchange")
        << Fault::LostInAnExchange << int(PortFailure::DeviceLost)
        << QStringList{"status bar: scripted failure", "watch for the device",
                       "told 8022 in an exchange"};
    QTest::newRow("write fails") << Fault::WriteFails << int(PortFailure::Other)
                                 << QStringList{"status bar: scripted failure",
                                                "told 8099 in an exchange"};
    QTest::newRow("port not open in an exchange, a test under way")
        << Fault::PortNotOpenInAnExchange << int(PortFailure::PortNotOpen)
        << QStringList{"box: Setup Comm. Port first", "poll stops", "test stops",
                       "told 8018 in an exchange"};
    QTest::newRow("8002 on opening")
        << Fault::OpeningFails << int(PortFailure::NoSuchPort)
        << QStringList{"box: Invalid Comm. Port Selection, Please Select Valid Comm. Port",
                       "told 8002 while opening", "poll stops"};
    QTest::newRow("8005 on opening")
        << Fault::OpeningFails << int(PortFailure::PortInUse)
        << QStringList{
               "box: The Comm. Port has been Used for One Quipment, Please Select "
               "Another Comm. Port",
               "told 8005 while opening", "poll stops"};
    QTest::newRow("permission denied on opening")
        << Fault::OpeningFails << int(PortFailure::PermissionDenied)
        << QStringList{"status bar: scripted failure", "told 8021 while opening", "poll stops"};
    // The adapter closes the port as it finds the device gone: the next exchange finds it not
    // open.
    QTest::newRow("device lost in an exchange, on the adapter")
        << Fault::LostInAnExchangeOnTheAdapter << 0 << QStringList{"status bar: %device went away*",
                                                                   "watch for the device",
                                                                   "told 8022 in an exchange",
                                                                   "box: Setup Comm. Port first",
                                                                   "poll stops",
                                                                   "told 8018 in an exchange"};
    QTest::newRow("device lost while idle, on the adapter")
        << Fault::LostWhileIdleOnTheAdapter << 0
        << QStringList{"status bar: %device went away*", "watch for the device",
                       "told 8022 while idle"};
}

void PortFaultsTest::eachFaultIsToldThenHeard() {
    QFETCH(Fault, fault);
    QFETCH(int, code);
    QFETCH(QStringList, effects);

    if (fault == Fault::LostInAnExchangeOnTheAdapter || fault == Fault::LostWhileIdleOnTheAdapter) {
        AdapterBench line;
        QVERIFY(line.pty.isValid());
        line.connect();
        QVERIFY(line.port.isOpen());
        QVERIFY(line.bench.console.mainForm().isEnabled(fm::APK7));
        line.bench.effects.clear();
        if (fault == Fault::LostInAnExchangeOnTheAdapter) {
            line.unplugAfterTheNextCommand();
            line.bench.console.mainForm().click(fm::APK7);
            line.dispenser.join();
            QVERIFY(!line.port.isOpen());
            line.bench.console.mainForm().click(fm::APK7);
        } else {
            line.pty.unplug();
            QTRY_VERIFY_WITH_TIMEOUT(!line.port.isOpen(), 3000);
            QTest::qWait(100);  // told once
        }
        effects.replaceInStrings(QStringLiteral("%device"), line.pty.slavePath());
        QCOMPARE(matchedAgainst(line.bench.effects, effects), effects);
        return;
    }

    ScriptedBench scripted;
    FaultBench& bench = scripted.bench;
    bench.commSetup();
    QVERIFY(scripted.port.isOpen());
    FakamainForm& main = bench.console.mainForm();
    if (fault == Fault::PortNotOpenInAnExchange) {
        main.setChecked(fm::CheckK71, true);
        main.click(fm::CheckK71);
        main.setText(fm::TextK71, QStringLiteral("5"));
        main.click(fm::AutofakaK7);
        QVERIFY(main.isEnabled(fm::AutostopK7));
        // Past the poll's first tick after the dispense, which sets it back to 100 ms.
        scripted.scheduler.runFor(1500ms);
    }
    bench.effects.clear();
    switch (fault) {
        case Fault::LostInAnExchange:
            scripted.port.failOn(ScriptedPort::Operation::Wait, code);
            main.click(fm::APK7);
            break;
        case Fault::WriteFails:
            scripted.port.failOn(ScriptedPort::Operation::Write, code);
            main.click(fm::APK7);
            break;
        case Fault::PortNotOpenInAnExchange:
            scripted.port.close();
            QVERIFY(
                scripted.scheduler.runUntil([&] { return !bench.prompts.messages.isEmpty(); }, 1s));
            scripted.scheduler.runFor(5s);  // the poll and the test's steps stay still
            break;
        case Fault::OpeningFails:
            scripted.port.failOn(ScriptedPort::Operation::Open, code);
            bench.commSetup();
            break;
        default:
            QFAIL("not a scripted fault");
    }
    QCOMPARE(bench.effects, effects);
}

QTEST_GUILESS_MAIN(PortFaultsTest)
#include "tst_port_faults.moc"
