#include "unattended/device_return.h"
#include "link/device_presence.h"
#include "link/network_address.h"

#include "unattended/endurance_text.h"

#include <QFileInfo>

namespace k7 {

using enduranceText::nativePath;
using enduranceText::plural;

namespace {

// A device path as the system writes it; a network address as it was given.
QString deviceText(const QString& device) {
    return NetworkAddress::isNetwork(device) ? device : nativePath(device);
}

}  // namespace

QString DeviceReturn::wentAway(Clock::Micros at, int cycle) {
    cycleAtLoss_ = cycle;
    ++reconnects_;
    lostAt_ = at;
    waitUntil_ = at + std::chrono::seconds(options_.reconnectSeconds);
    return QStringLiteral("%1 went away in cycle %2: waiting up to %3 for it to come back")
        .arg(name())
        .arg(cycleAtLoss_)
        .arg(
            plural(options_.reconnectSeconds, QStringLiteral("second"), QStringLiteral("seconds")));
}

QByteArray DeviceReturn::wentAwayLogLine() const {
    return QStringLiteral("k7console: %1 went away\r\n").arg(deviceText(path_)).toUtf8();
}

bool DeviceReturn::present() const {
    const QString path = path_.isEmpty() ? options_.portName() : path_;
    return present_ ? present_(path) : devicePresent(path);
}

QString DeviceReturn::cameBack(Clock::Micros now, Clock::Micros& awayFor) {
    awayFor = now - lostAt_;
    awayTotal_ += awayFor;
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
    awayTotal_ += now - lostAt_;
    return QStringLiteral(
               "the connection to the dispenser was lost: %1 did not come back "
               "within %2")
        .arg(name(), plural(options_.reconnectSeconds, QStringLiteral("second"),
                            QStringLiteral("seconds")));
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
    return path_.isEmpty() ? port : QStringLiteral("%1 (%2)").arg(port, deviceText(path_));
}

}  // namespace k7
