#include "platform/clock.h"

#include <QTime>

#include <thread>

namespace k7 {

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

}  // namespace k7
