#include "app/binding/paint_only_keep_alive.h"
#include "link/port_map.h"
#include "link/qt_serial_port.h"
#include "link/waiter.h"
#include "platform/clock.h"
#include "support/posted_click.h"
#include "support/pseudo_terminal.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <thread>

// What a handler's wait on a real port does behind the window: it sleeps until the dispenser
// answers or its time is up, answers the desktop (repaints, the accessibility bridge's
// questions) meanwhile, and lets no click or timer tick in.
class PaintOnlyKeepAliveTest : public QObject {
    Q_OBJECT
private slots:
    void waitEndsWhenTheLineAnswers_data();
    void waitEndsWhenTheLineAnswers();
    void desktopIsAnsweredDuringTheWait();
    void heldInputIsDeliveredOnce();
};

namespace {

using namespace std::chrono_literals;
using k7::testing::PseudoTerminal;

struct PortOnALine {
    PseudoTerminal pty;
    k7::QtSerialPort port{mapped(pty.slavePath())};
    k7::SystemClock clock;
    k7::Waiter waiter{clock};
    k7::PaintOnlyKeepAlive keepAlive;

    PortOnALine() {
        port.open();
        waiter.setHost(&keepAlive);
    }

    static k7::PortMap mapped(const QString& path) {
        k7::PortMap map;
        map.set(1, {path, QString()});
        return map;
    }
};

}  // namespace

void PaintOnlyKeepAliveTest::waitEndsWhenTheLineAnswers_data() {
    QTest::addColumn<int>("answerAfterMs");
    QTest::addColumn<bool>("answered");
    QTest::newRow("the dispenser answers") << 300 << true;
    QTest::newRow("silence") << -1 << false;
}

// The wait ends as the byte comes, with the byte, or when its time is up.
void PaintOnlyKeepAliveTest::waitEndsWhenTheLineAnswers() {
    QFETCH(int, answerAfterMs);
    QFETCH(bool, answered);
    PortOnALine line;
    QVERIFY(line.pty.isValid());
    std::thread dispenser;
    if (answerAfterMs >= 0) {
        dispenser = std::thread([&line, answerAfterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(answerAfterMs));
            line.pty.write(QByteArray(1, '\x06'));
        });
    }
    const k7::Clock::Micros start = line.clock.monotonic();
    const bool input = line.waiter.waitForInput(line.port, start + 600ms);
    const k7::Clock::Micros waited = line.clock.monotonic() - start;
    if (dispenser.joinable()) {
        dispenser.join();
    }
    QCOMPARE(input, answered);
    QCOMPARE(line.port.readAll(), answered ? QByteArray(1, '\x06') : QByteArray());
    QVERIFY(answered ? waited < 600ms : waited >= 600ms);
}

// A question from the desktop (the accessibility bridge's calls come into the UI thread as posted
// events, from a thread of its own) is answered while the wait goes on, not after it.
void PaintOnlyKeepAliveTest::desktopIsAnsweredDuringTheWait() {
    PortOnALine line;
    QVERIFY(line.pty.isValid());
    QObject receiver;
    k7::Clock::Micros answeredAt{-1};
    std::thread bridge([&] {
        std::this_thread::sleep_for(50ms);
        QMetaObject::invokeMethod(
            &receiver, [&] { answeredAt = line.clock.monotonic(); }, Qt::QueuedConnection);
    });
    const k7::Clock::Micros start = line.clock.monotonic();
    QVERIFY(!line.waiter.waitForInput(line.port, start + 400ms));
    const k7::Clock::Micros end = line.clock.monotonic();
    bridge.join();
    QVERIFY(answeredAt >= start);
    QVERIFY(answeredAt < end);
}

// A click and a timer that fall into a wait stay held for the whole wait, while the window
// repaints, and come after the handler: the click once.
void PaintOnlyKeepAliveTest::heldInputIsDeliveredOnce() {
    PortOnALine line;
    QVERIFY(line.pty.isValid());
    QPushButton button(QStringLiteral("Dispense(DC)"));
    button.resize(120, 30);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    int clicks = 0;
    connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    int ticks = 0;
    QTimer timer;
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();

    k7::testing::postClick(button);
    button.update();
    line.waiter.sleepUntil(line.clock.monotonic() + 300ms);

    QCOMPARE(clicks, 0);
    QCOMPARE(ticks, 0);
    QTRY_COMPARE(clicks, 1);
    QTRY_VERIFY(ticks >= 1);
    QTest::qWait(50);
    QCOMPARE(clicks, 1);
}

QTEST_MAIN(PaintOnlyKeepAliveTest)
#include "tst_paint_only_keep_alive.moc"
