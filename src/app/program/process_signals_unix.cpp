/*
 * Carries POSIX signals out of their handlers and onto Qt's event loop. A handler drops one byte
 * into the socket pair made by the constructor; the byte then leaves either through the notifier,
 * which emits requested, or through takePending, so it is reported once. SIGCONT bypasses the
 * sockets and sets an atomic flag that takeContinued reads and clears. Sockets and flags are
 * file-wide because a handler receives no object, so only one TerminationRequests may exist at a
 * time.
 */
#include "app/program/process_signals.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace k7 {

namespace {

// The handler only writes the signal's number into a socket; the event loop reads it.
int signalSockets[2] = {-1, -1};

std::atomic<bool> continuedAfterStop{false};
// Remembers whether SIGHUP was taken over, so that the destructor does not turn an ignored hang-up
// into one that kills the process.
bool hangUpHandled = false;

void onSignal(int number) {
    const char byte = static_cast<char>(number);
    // write() is among the few calls permitted inside a signal handler; emitting or allocating
    // here could deadlock the code it interrupted.
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
}

void onContinued(int) {
    continuedAfterStop = true;
}

int exitStatusFor(int signalNumber) {
    // The shell's convention: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
    return 128 + signalNumber;
}

}  // namespace

TerminationRequests::TerminationRequests(QObject* parent) : QObject(parent) {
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
        struct sigaction hangUp = {};
        sigaction(SIGHUP, nullptr, &hangUp);
        hangUpHandled = hangUp.sa_handler != SIG_IGN;
        if (hangUpHandled) {
            sigaction(SIGHUP, &action, nullptr);
        }
        // Signals the program was started with blocked would never end the run; one that is
        // pending already is delivered now, before the first command.
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGINT);
        sigaddset(&ending, SIGTERM);
        if (hangUpHandled) {
            sigaddset(&ending, SIGHUP);
        }
        pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction continued = {};
    continued.sa_handler = onContinued;
    sigemptyset(&continued.sa_mask);
    continued.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &continued, nullptr);
}

std::optional<int> TerminationRequests::takePending() {
    char byte = 0;
    // MSG_DONTWAIT makes an empty socket give nullopt at once instead of blocking the run.
    if (signalSockets[1] >= 0 && ::recv(signalSockets[1], &byte, 1, MSG_DONTWAIT) == 1) {
        return exitStatusFor(byte);
    }
    return std::nullopt;
}

bool TerminationRequests::takeContinued() {
    return continuedAfterStop.exchange(false);
}

TerminationRequests::~TerminationRequests() {
    // Handlers go before the sockets are closed: a signal arriving in between would otherwise
    // write to a closed or reused descriptor.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (hangUpHandled) {
        std::signal(SIGHUP, SIG_DFL);
    }
    std::signal(SIGCONT, SIG_DFL);
    for (int& socket : signalSockets) {
        if (socket >= 0) {
            ::close(socket);
            socket = -1;
        }
    }
}

void keepStandardStreamsOpen() {
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (::fcntl(stream, F_GETFD) == -1) {
            // The lowest free descriptor is the one closed.
            [[maybe_unused]] const int opened = ::open("/dev/null", O_RDWR);
        }
    }
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace k7
