/*
 * Keeps the clock and the counts of a device's absence and words the messages about it. A loss
 * sets a deadline, looks at the device's presence move that deadline and count arrivals, and the
 * absence closes either with a return or with giving up. Several losses can belong to one spell,
 * which stays open across returns until a cycle completes; its cap and its counts shape the final
 * reason.
 */
#include "unattended/device_return.h"

#include "unattended/endurance_text.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace k7 {

using enduranceText::nativePath;
using enduranceText::plural;

QString DeviceReturn::wentAway(Clock::Micros at, int cycle) {
    cycleAtLoss_ = cycle;
    ++reconnects_;
    lostAt_ = at;
    const Clock::Micros wait = std::chrono::seconds(options_.reconnectSeconds);
    // Must come before the deadline below is worked out, which is held to this cap. With a wait of
    // 60 seconds and a first loss at 0, the cap is 180: a loss at 50 waits until 110, one at 150
    // only until 180, not 210.
    if (!spellOpen_) {
        // The first disappearance since a cycle completed.
        spellOpen_ = true;
        spellSince_ = at;
        waitAtMostUntil_ = at + 3 * wait;
        comings_ = 0;
        returns_ = 0;
    }
    waitUntil_ = std::min(at + wait, waitAtMostUntil_);
    // Taken as absent, so that the first look that finds the device counts as a coming.
    seen_ = false;
    triesNotReady_ = 0;
    notReady_.clear();
    return QStringLiteral("%1 went away in cycle %2: waiting up to %3 for it to come back")
        .arg(name())
        .arg(cycleAtLoss_)
        .arg(
            plural(options_.reconnectSeconds, QStringLiteral("second"), QStringLiteral("seconds")));
}

QByteArray DeviceReturn::wentAwayLogLine() const {
    return QStringLiteral("k7console: %1 went away\r\n").arg(nativePath(path_)).toUtf8();
}

bool DeviceReturn::present() const {
    const QString path = path_.isEmpty() ? options_.portName() : path_;
    return present_(path);
}

// Counts changes, not looks: a device that stays there adds one coming however often it is looked
// at. Time away still runs from the reported loss, as a disappearance seen here moves only the
// deadline.
bool DeviceReturn::lookAt(Clock::Micros now) {
    const bool there = present();
    if (there && !seen_) {
        ++comings_;
    } else if (!there && seen_) {
        // Gone again: the wait counts from now.
        waitUntil_ =
            std::min(now + std::chrono::seconds(options_.reconnectSeconds), waitAtMostUntil_);
    }
    seen_ = there;
    return there;
}

void DeviceReturn::notReady(const QString& what) {
    ++triesNotReady_;
    notReady_ = what;
}

QString DeviceReturn::cameBack(Clock::Micros now, Clock::Micros& awayFor) {
    ++returns_;
    awayFor = now - lostAt_;
    awayTotal_ += awayFor;
    // Whole seconds, rounded down: 2.9 seconds away is told as 2.
    const QString away =
        plural(awayFor.count() / 1000000, QStringLiteral("second"), QStringLiteral("seconds"));
    return QStringLiteral("%1 is back after %2; going on with cycle %3")
        .arg(name(), away)
        .arg(cycleAtLoss_);
}

QByteArray DeviceReturn::backLogLine() const {
    return QStringLiteral("k7console: %1 is back\r\n").arg(name()).toUtf8();
}

QString DeviceReturn::gaveUp(Clock::Micros now) {
    // The last wait joins the total here, so secondsWithout must be asked with `waiting` false
    // afterwards, or that wait counts twice.
    awayTotal_ += now - lostAt_;
    const QString wait =
        plural(options_.reconnectSeconds, QStringLiteral("second"), QStringLiteral("seconds"));
    // Asked first, since a device once made ready in this spell has a different story from one
    // that never was.
    if (returns_ > 0) {
        // Made ready each time, and gone again each time before a cycle completed.
        QString told = QStringLiteral(
                           "the connection to the dispenser was lost: %1 went away again before a "
                           "cycle completed each time it came back (it came and went %2 times in "
                           "%3)")
                           .arg(name())
                           .arg(comings_)
                           .arg(plural((now - spellSince_).count() / 1000000,
                                       QStringLiteral("second"), QStringLiteral("seconds")));
        if (!notReady_.isEmpty()) {
            told += QStringLiteral("; the last time: ") + notReady_;
        }
        return told;
    }
    if (comings_ == 0) {
        return QStringLiteral(
                   "the connection to the dispenser was lost: %1 did not come back "
                   "within %2")
            .arg(name(), wait);
    }
    // It was there, but never ready: what it did says where to look.
    QStringList did;
    if (comings_ > 1) {
        did.append(QStringLiteral("it came and went %1 times").arg(comings_));
    }
    if (!notReady_.isEmpty()) {
        did.append(
            triesNotReady_ > 1
                ? QStringLiteral("%1 (the last of %2 tries)").arg(notReady_).arg(triesNotReady_)
                : notReady_);
    }
    // Seen once, with no failed try noted since the latest loss.
    if (did.isEmpty()) {
        did.append(QStringLiteral("it was not there when looked for again"));
    }
    return QStringLiteral(
               "the connection to the dispenser was lost: %1 came back but could not be made "
               "ready within %2 of its latest disappearance: %3")
        .arg(name(), wait, did.join(QStringLiteral("; ")));
}

double DeviceReturn::secondsWithout(Clock::Micros now, bool waiting) const {
    Clock::Micros away = awayTotal_;
    if (waiting) {
        away += now - lostAt_;
    }
    return static_cast<double>(away.count()) / 1e6;
}

QString DeviceReturn::name() const {
    const QString port = options_.portName();
    return path_.isEmpty() ? port : QStringLiteral("%1 (%2)").arg(port, nativePath(path_));
}

}  // namespace k7
