#include "sim/pty_server.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace k7::sim {

namespace {

struct RateEntry {
    speed_t speed;
    qint32 rate;
};

constexpr RateEntry kRates[] = {
    {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

speed_t speedFor(qint32 rate) {
    for (const RateEntry& entry : kRates) {
        if (entry.rate == rate) {
            return entry.speed;
        }
    }
    return B9600;
}

QString systemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// Where a symbolic link leads, as written in it; empty when the path is no link.
QByteArray linkTarget(const QByteArray& path) {
    char target[4096];
    const ssize_t length = ::readlink(path.constData(), target, sizeof target);
    return length > 0 ? QByteArray(target, length) : QByteArray();
}

}  // namespace

PtyServer::PtyServer(DispenserModel& model, Clock& clock) : model_(model), clock_(clock) {}

PtyServer::~PtyServer() {
    closeDevice();
}

void PtyServer::notice(const QString& text) const {
    if (notice_) {
        notice_(text);
    }
}

void PtyServer::fail(const QString& text) const {
    if (failure_) {
        failure_(text);
    }
}

bool PtyServer::placeLink(QString* error) {
    const QByteArray link = QFile::encodeName(linkPath_);
    const auto refuse = [&](const QString& why) {
        if (error != nullptr) {
            *error = QStringLiteral("cannot make the link %1: %2").arg(linkPath_, why);
        }
        return false;
    };
    struct stat existing {};
    if (::lstat(link.constData(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        return refuse(QStringLiteral("something other than a symbolic link is there"));
    }
    // Made aside and renamed over the old one, so a peer opening the link never finds it
    // missing while it moves.
    const QByteArray aside = link + ".k7sim-" + QByteArray::number(::getpid());
    ::unlink(aside.constData());
    if (::symlink(QFile::encodeName(devicePath_).constData(), aside.constData()) != 0 ||
        ::rename(aside.constData(), link.constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(aside.constData());
        return refuse(reason);
    }
    return true;
}

void PtyServer::removeLink() {
    const QByteArray link = QFile::encodeName(linkPath_);
    // Another simulator given the same link since then keeps it.
    if (!linkPath_.isEmpty() && linkTarget(link) == QFile::encodeName(devicePath_)) {
        ::unlink(link.constData());
    }
}

bool PtyServer::openDevice(QString* error) {
    closeDevice();
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        if (error != nullptr) {
            *error = systemError("openpty");
        }
        return false;
    }
    termios settings{};
    ::tcgetattr(master, &settings);
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, speedFor(model_.baudRate()));
    ::tcsetattr(master, TCSANOW, &settings);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    master_ = master;
    slave_ = slave;  // held open so that the peer may come and go
    devicePath_ = QString::fromLocal8Bit(name);
    if (!linkPath_.isEmpty() && !placeLink(error)) {
        closeDevice();
        return false;
    }
    return true;
}

void PtyServer::closeDevice() {
    if (master_ >= 0) {
        removeLink();
        ::close(master_);
        master_ = -1;
    }
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
}

qint32 PtyServer::lineBaudRate() const {
    termios settings{};
    if (slave_ < 0 || ::tcgetattr(slave_, &settings) != 0) {
        return 0;
    }
    const speed_t speed = ::cfgetospeed(&settings);
    for (const RateEntry& entry : kRates) {
        if (entry.speed == speed) {
            return entry.rate;
        }
    }
    return 0;
}

void PtyServer::followPlug() {
    if (model_.faults().unplugged && master_ >= 0) {
        closeDevice();
        model_.dropOutput();
        if (capture_ != nullptr) {
            capture_->recordEvent(QStringLiteral("unplugged: %1 is gone").arg(devicePath_));
        }
        notice(linkPath_.isEmpty()
                   ? QStringLiteral("unplugged: %1 is gone").arg(devicePath_)
                   : QStringLiteral("unplugged: %1 is gone, and the link %2 with it")
                         .arg(devicePath_, linkPath_));
    } else if (!model_.faults().unplugged && master_ < 0) {
        QString error;
        if (openDevice(&error)) {
            if (capture_ != nullptr) {
                capture_->recordEvent(QStringLiteral("plugged in: %1").arg(devicePath_));
            }
            notice(QStringLiteral("plugged in: %1").arg(devicePath_));
        } else {
            // It stays unplugged until the next "plug".
            model_.faults().unplugged = true;
            fail(QStringLiteral("cannot plug in again: %1").arg(error));
        }
    }
}

void PtyServer::sendDue() {
    const QByteArray bytes = model_.takeOutput(clock_.monotonic());
    if (bytes.isEmpty() || master_ < 0) {
        return;
    }
    const qint32 peerRate = lineBaudRate();
    if (model_.options().checkBaudRate && peerRate != 0 && peerRate != model_.baudRate()) {
        return;  // sent at the dispenser's rate, it is noise to the peer: lost on the line
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        // Timed as they are handed to the line.
        const qint64 at = capture_ != nullptr ? capture_->now() : 0;
        const ssize_t written =
            ::write(master_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written > 0) {
            if (capture_ != nullptr) {
                capture_->recordBytesAt(at, LineDirection::Outbound,
                                        QByteArray(bytes.constData() + done, written));
            }
            done += written;
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            // The peer reads nothing and the terminal is full: the rest is lost on the line.
            notice(QStringLiteral("line full: %1 bytes lost").arg(bytes.size() - done));
            return;
        }
    }
}

void PtyServer::readDevice() {
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(master_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;  // EAGAIN: all read; EIO cannot happen while the far end is held open
        }
        const QByteArray bytes(buffer, count);
        if (capture_ != nullptr) {
            capture_->recordBytes(LineDirection::Inbound, bytes);
        }
        const qint32 peerRate = lineBaudRate();
        const bool understood =
            !model_.options().checkBaudRate || peerRate == 0 || peerRate == model_.baudRate();
        if (!understood && peerRate != lastWrongRate_) {
            notice(QStringLiteral("the peer sends at %1 baud, the dispenser listens at %2: "
                                  "not understood")
                       .arg(peerRate)
                       .arg(model_.baudRate()));
        }
        lastWrongRate_ = understood ? 0 : peerRate;
        model_.receive(bytes, clock_.monotonic(), peerRate);
        // Answer at once: an ACK due now leaves before the next wait.
        sendDue();
    }
}

void PtyServer::readLine(int controlFd, bool* controlOpen) {
    char buffer[1024];
    const ssize_t count = ::read(controlFd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
        return;
    }
    if (count <= 0) {
        *controlOpen = false;  // end of the control input: keep serving without it
        return;
    }
    controlBuffer_.append(buffer, count);
    qsizetype end;
    while ((end = controlBuffer_.indexOf('\n')) >= 0) {
        const QString line = QString::fromLocal8Bit(controlBuffer_.left(end)).trimmed();
        controlBuffer_.remove(0, end + 1);
        if (!line.isEmpty()) {
            notice(applyControlCommand(model_, line));
            followPlug();
        }
    }
}

bool PtyServer::serve(const volatile std::sig_atomic_t* stop, int controlFd,
                      const sigset_t* waitMask) {
    bool controlOpen = controlFd >= 0;
    while (*stop == 0) {
        followPlug();
        sendDue();

        pollfd fds[2];
        nfds_t count = 0;
        int deviceIndex = -1;
        int controlIndex = -1;
        if (master_ >= 0) {
            deviceIndex = static_cast<int>(count);
            fds[count++] = pollfd{master_, POLLIN, 0};
        }
        if (controlOpen) {
            controlIndex = static_cast<int>(count);
            fds[count++] = pollfd{controlFd, POLLIN, 0};
        }

        timespec timeout{};
        timespec* timeoutPointer = nullptr;
        if (const std::optional<Micros> due = model_.nextDue()) {
            const qint64 wait = std::max<qint64>((*due - clock_.monotonic()).count(), 0);
            timeout.tv_sec = static_cast<time_t>(wait / 1000000);
            timeout.tv_nsec = static_cast<long>((wait % 1000000) * 1000);
            timeoutPointer = &timeout;
        }
        const int ready = ::ppoll(fds, count, timeoutPointer, waitMask);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(systemError("ppoll"));
            return false;
        }
        if (deviceIndex >= 0) {
            const short events = fds[deviceIndex].revents;
            if ((events & POLLIN) != 0) {
                readDevice();
            } else if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                // Cannot happen while the far end is held open; reopen rather than spin.
                fail(QStringLiteral("%1 failed; opening a new device").arg(devicePath_));
                QString error;
                if (!openDevice(&error)) {
                    fail(error);
                    return false;
                }
                notice(QStringLiteral("plugged in: %1").arg(devicePath_));
            }
        }
        if (controlIndex >= 0 && fds[controlIndex].revents != 0) {
            readLine(controlFd, &controlOpen);
        }
    }
    return true;
}

}  // namespace k7::sim
