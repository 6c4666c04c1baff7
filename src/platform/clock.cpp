#include "platform/clock.h"

#include <QTime>

#include <cmath>
#include <thread>

namespace k7 {

namespace {
constexpr double kSecondsPerDay = 86400.0;
}

QDateTime Clock::wallClock() const {
    QDateTime now = QDateTime::currentDateTime();
    // Local time with its offset written out, so that a record read elsewhere keeps its moment.
    now.setOffsetFromUtc(now.offsetFromUtc());
    return now;
}

float SystemClock::timeOfDay() const {
    return static_cast<float>(QTime::currentTime().msecsSinceStartOfDay() / 1000.0);
}

quint32 SystemClock::tickCount() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<quint32>(static_cast<quint64>(ms.count()));
}

Clock::Micros SystemClock::monotonic() const {
    return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now().time_since_epoch());
}

void SystemClock::sleepFor(Micros duration) {
    if (duration.count() > 0) {
        std::this_thread::sleep_for(duration);
    }
}

VirtualClock::VirtualClock(double startTimeOfDay, quint32 startTick)
    : startTimeOfDay_(startTimeOfDay), startTick_(startTick) {}

float VirtualClock::timeOfDay() const {
    const double seconds = startTimeOfDay_ + static_cast<double>(now_.count()) / 1e6;
    return static_cast<float>(std::fmod(seconds, kSecondsPerDay));
}

QDateTime VirtualClock::wallClock() const {
    const QDateTime start(QDate(2026, 1, 15), QTime(0, 0), Qt::OffsetFromUTC, 3600);
    return start.addMSecs(
        static_cast<qint64>(std::llround(startTimeOfDay_ * 1000.0)) +
        static_cast<qint64>(std::llround(static_cast<double>(now_.count()) / 1000.0)));
}

quint32 VirtualClock::tickCount() const {
    const auto ms = static_cast<quint64>(now_.count() / 1000);
    return static_cast<quint32>(startTick_ + ms);
}

void VirtualClock::advance(Micros duration) {
    if (duration.count() > 0) {
        now_ += duration;
    }
}

void VirtualClock::advanceTo(Micros when) {
    if (when > now_) {
        now_ = when;
    }
}

}  // namespace k7
