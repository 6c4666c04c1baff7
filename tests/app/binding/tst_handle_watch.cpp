// The watch behind the window's waits, on its own thread with the system's clock: it tells its
// owner once when the deadline passes, never before it, and nothing once disarmed.

#include "app/binding/handle_watch.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

using k7::HandleWatch;
using Clock = std::chrono::steady_clock;

class HandleWatchTest : public QObject {
    Q_OBJECT
private slots:
    void tellsOnceWhenTheDeadlinePasses();
    void aDisarmedWatchTellsNothing();
};

namespace {

struct Told {
    std::mutex mutex;
    std::vector<Clock::time_point> at;

    std::size_t count() {
        const std::lock_guard lock(mutex);
        return at.size();
    }
};

}  // namespace

void HandleWatchTest::tellsOnceWhenTheDeadlinePasses() {
    Told told;
    HandleWatch watch([&told] {
        const std::lock_guard lock(told.mutex);
        told.at.push_back(Clock::now());
    });
    const auto deadline = Clock::now() + std::chrono::milliseconds(60);
    watch.arm(-1, deadline);
    watch.arm(-1, deadline);  // the same watch again goes on as it is
    QTRY_COMPARE_WITH_TIMEOUT(told.count(), std::size_t{1}, 5000);
    QVERIFY(told.at.front() >= deadline);
    QTest::qWait(100);
    QCOMPARE(told.count(), std::size_t{1});
}

void HandleWatchTest::aDisarmedWatchTellsNothing() {
    std::atomic<int> told{0};
    HandleWatch watch([&told] { ++told; });
    watch.arm(-1, Clock::now() + std::chrono::milliseconds(40));
    watch.disarm();
    QTest::qWait(120);
    QCOMPARE(told.load(), 0);
}

QTEST_GUILESS_MAIN(HandleWatchTest)
#include "tst_handle_watch.moc"
