/*
 * Opens a pseudo-terminal pair, keeps the master for the test and leaves the slave to be opened by
 * path. A master_ of -1 means it failed to open or was unplugged, which lets unplug run twice.
 */
#include "support/pseudo_terminal.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace k7::testing {

PseudoTerminal::PseudoTerminal() {
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
        master_ = -1;
        return;
    }
    // Raw mode on both ends, or the terminal layer would echo bytes and treat control codes such
    // as 03 as signals.
    termios raw{};
    ::tcgetattr(master_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(master_, TCSANOW, &raw);
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::close(slave);  // the console opens it again by path
    slavePath_ = QString::fromLocal8Bit(name);
}

PseudoTerminal::~PseudoTerminal() {
    unplug();
}

void PseudoTerminal::write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(master_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n <= 0) {
            return;
        }
        done += n;
    }
}

QByteArray PseudoTerminal::read(qsizetype count, std::chrono::milliseconds timeout) {
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    while (bytes.size() < count) {
        const qint64 left = timeout.count() - timer.elapsed();
        if (left <= 0) {
            break;
        }
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left)) <= 0) {
            // A timeout or an interrupted poll comes here; the loop then works out the time left
            // again.
            continue;
        }
        char buffer[512];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        // On Linux this read fails once nobody holds the slave open, so the caller may get fewer
        // than count bytes before the timeout.
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, n);
    }
    return bytes;
}

void PseudoTerminal::unplug() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

}  // namespace k7::testing
