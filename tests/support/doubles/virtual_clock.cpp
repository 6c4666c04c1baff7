#include "support/doubles/virtual_clock.h"

#include <QDate>
#include <QTime>

#include <cmath>

namespace k7 {

namespace {
constexpr double kSecondsPerDay = 86400.0;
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

void VirtualClock::sleepFor(Micros duration) {
    advance(duration);
    if (afterSleep_) {
        afterSleep_();
    }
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
