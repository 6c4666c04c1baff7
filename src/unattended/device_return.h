#pragma once

#include "link/device_presence.h"
#include "platform/clock.h"
#include "unattended/endurance_options.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace k7 {

// Waits for a device that went away to come back: where the device is, how often and how long
// it was away, until when the run waits for it, and what is told of it. The wait counts from
// the device's latest disappearance: one that comes back, cannot be made ready and goes away
// again is waited for again, up to three times the wait from its first disappearance since a
// cycle last completed, so that an adapter that keeps coming and going, made ready or not, still
// ends the run.
class DeviceReturn {
public:
    // How often the run looks whether the device is back, in milliseconds.
    static constexpr int kLookInterval = 200;

    // present: whether a device is there now, the console's answer.
    DeviceReturn(const EnduranceOptions& options, const DevicePresence& present)
        : options_(options), present_(present) {}

    // The device the port was found on when the run connected.
    void foundAt(const QString& path) { path_ = path; }

    // The device went away at `at` in `cycle`: the wait starts. The line that tells it.
    QString wentAway(Clock::Micros at, int cycle);
    // The log's line for it.
    QByteArray wentAwayLogLine() const;
    // Whether the device is there again.
    bool present() const;
    // Whether the device is there at `now`; its comings and goings during the wait are counted,
    // and each disappearance starts the wait again.
    bool lookAt(Clock::Micros now);
    // The device was there but could not be made ready: `what` it did ("it never answered").
    void notReady(const QString& what);
    // A cycle completed: a disappearance from now on starts a wait of its own.
    void cycleCompleted() { spellOpen_ = false; }
    // The process did not run for `duration` (stopped, or the computer asleep): the wait is
    // that much longer.
    void suspended(Clock::Micros duration) {
        waitUntil_ += duration;
        waitAtMostUntil_ += duration;
    }
    // The device answers again at `now`: the wait ends. The line that tells it; `awayFor` is
    // how long it was away.
    QString cameBack(Clock::Micros now, Clock::Micros& awayFor);
    // The log's line for it.
    QByteArray backLogLine() const;
    // Whether the time to wait is up at `now`.
    bool timeUp(Clock::Micros now) const { return now >= waitUntil_; }
    // The device did not come back in time: the wait ends at `now`. The reason the run ends
    // with.
    QString gaveUp(Clock::Micros now);

    // The cycle under way when the device went away.
    int cycleAtLoss() const { return cycleAtLoss_; }
    qint64 reconnects() const { return reconnects_; }
    // Without the device so far; `waiting`: a wait is under way, and counts up to `now`.
    double secondsWithout(Clock::Micros now, bool waiting) const;
    // "COM1 (/dev/ttyUSB0)".
    QString name() const;

private:
    const EnduranceOptions& options_;
    const DevicePresence& present_;
    // The device: its path, and while it is away, since when and until when the run waits.
    QString path_;
    qint64 reconnects_ = 0;
    Clock::Micros lostAt_{0};
    Clock::Micros awayTotal_{0};
    Clock::Micros waitUntil_{0};
    Clock::Micros waitAtMostUntil_{0};
    int cycleAtLoss_ = 0;
    // During the wait: whether the device was there at the last look, how often it came back,
    // and what it did the last time it could not be made ready.
    bool seen_ = false;
    // Since the first disappearance after a cycle last completed: when that was, how often the
    // device came back, and how often it was made ready again.
    bool spellOpen_ = false;
    Clock::Micros spellSince_{0};
    int comings_ = 0;
    int returns_ = 0;
    int triesNotReady_ = 0;
    QString notReady_;
};

}  // namespace k7
