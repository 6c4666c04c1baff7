#include "app/program/process_signals.h"

#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#else
#include <io.h>
#endif

namespace k7 {

namespace {

#ifdef Q_OS_UNIX
// The handler only writes the signal's number into a socket; the event loop reads it.
int signalSockets[2] = {-1, -1};

void onSignal(int number) {
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
}
#else
std::atomic<int> pendingSignal{0};

void onSignal(int number) {
    pendingSignal = number;
}
#endif

int exitStatusFor(int signalNumber) {
    return 128 + signalNumber;
}

}  // namespace

TerminationRequests::TerminationRequests(QObject* parent) : QObject(parent) {
#ifdef Q_OS_UNIX
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSockets) == 0) {
        auto* notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            char byte = 0;
            if (::read(signalSockets[1], &byte, 1) == 1) {
                emit requested(exitStatusFor(byte));
            }
        });
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
#else
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    auto* check = new QTimer(this);
    connect(check, &QTimer::timeout, this, [this] {
        if (const int number = pendingSignal.exchange(0)) {
            emit requested(exitStatusFor(number));
        }
    });
    check->start(200);
#endif
}

std::optional<int> TerminationRequests::takePending() {
#ifdef Q_OS_UNIX
    char byte = 0;
    if (signalSockets[1] >= 0 && ::recv(signalSockets[1], &byte, 1, MSG_DONTWAIT) == 1) {
        return exitStatusFor(byte);
    }
#else
    if (const int number = pendingSignal.exchange(0)) {
        return exitStatusFor(number);
    }
#endif
    return std::nullopt;
}

TerminationRequests::~TerminationRequests() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#ifdef Q_OS_UNIX
    for (int& socket : signalSockets) {
        if (socket >= 0) {
            ::close(socket);
            socket = -1;
        }
    }
#endif
}

bool standardErrorIsTerminal() {
#ifdef Q_OS_UNIX
    return ::isatty(STDERR_FILENO) == 1;
#else
    return _isatty(_fileno(stderr)) != 0;
#endif
}

}  // namespace k7
