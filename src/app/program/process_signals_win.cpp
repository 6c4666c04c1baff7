#include "app/program/process_signals.h"

#include <QEventLoop>
#include <QTimer>
#include <QWinEventNotifier>

#include <atomic>
#include <utility>

#include <io.h>
#include <windows.h>

namespace k7 {

namespace {

// The statuses a run ends with, as on Unix: the operator's interrupt (Ctrl-C, and Ctrl-Break,
// the other key that interrupts a console program) as SIGINT's, a request from the system to
// end (the console window closed, the user logging off, the system shutting down) as
// SIGTERM's.
constexpr int kInterrupted = 130;
constexpr int kTerminated = 143;

// How long the system waits for a console program once its window closes before it ends the
// program itself (about five seconds); the run's Stop gets most of it.
constexpr DWORD kCloseGrace = 4500;

// Requests that came in and were not taken yet, by kind, each told once, the operator's first.
std::atomic<int> pendingInterrupts{0};
std::atomic<int> pendingTerminations{0};
HANDLE requestEvent = nullptr;  // set when a request comes in; the event loop waits on it
HANDLE endedEvent = nullptr;    // set when the requests are no longer taken (program ending)
HWND sessionWindow = nullptr;

void record(int status) {
    ++(status == kInterrupted ? pendingInterrupts : pendingTerminations);
    ::SetEvent(requestEvent);
}

std::optional<int> takeOne() {
    for (auto [pending, status] : {std::pair{&pendingInterrupts, kInterrupted},
                                   std::pair{&pendingTerminations, kTerminated}}) {
        int count = pending->load();
        while (count > 0) {
            if (pending->compare_exchange_weak(count, count - 1)) {
                return status;
            }
        }
    }
    return std::nullopt;
}

// Runs on a thread the system starts for each console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            record(kInterrupted);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            record(kTerminated);
            // Returning would end the program at once: it waits for the run to stop, until
            // the system ends it.
            ::WaitForSingleObject(endedEvent, kCloseGrace);
            return TRUE;
        default:
            return FALSE;
    }
}

// A program with windows hears of a logoff or shutdown as a message to its top-level windows,
// not as a console event. This window is never shown; it takes the end of the session as a
// request to end and keeps the session open while the run stops.
LRESULT CALLBACK onSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_QUERYENDSESSION) {
        return TRUE;
    }
    if (message == WM_ENDSESSION) {
        if (wParam != FALSE) {
            record(kTerminated);
            // The session ends once this returns: the run stops meanwhile. Its end quits every
            // event loop, this one too.
            QEventLoop loop;
            QTimer::singleShot(kCloseGrace, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND makeSessionWindow() {
    const wchar_t* const className = L"K7ConsoleSessionEnd";
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = onSessionMessage;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className;
    ::RegisterClassW(&windowClass);
    return ::CreateWindowExW(0, className, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                             windowClass.hInstance, nullptr);
}

}  // namespace

TerminationRequests::TerminationRequests(QObject* parent) : QObject(parent) {
    requestEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    endedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (requestEvent == nullptr || endedEvent == nullptr) {
        return;
    }
    auto* notifier = new QWinEventNotifier(requestEvent, this);
    connect(notifier, &QWinEventNotifier::activated, this, [this] {
        while (const std::optional<int> status = takeOne()) {
            emit requested(*status);
        }
    });
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    sessionWindow = makeSessionWindow();
}

std::optional<int> TerminationRequests::takePending() {
    return takeOne();
}

// A program suspended on Windows is not told when it goes on: the system's sleep stops the
// monotonic clock the stall limit runs on, which is what counts there.
bool TerminationRequests::takeContinued() {
    return false;
}

TerminationRequests::~TerminationRequests() {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    if (sessionWindow != nullptr) {
        ::DestroyWindow(sessionWindow);
        sessionWindow = nullptr;
    }
    if (endedEvent != nullptr) {
        // A console event still waiting lets the system end the program now.
        ::SetEvent(endedEvent);
    }
    // The events stay: a console event's thread may still be using them as the program ends.
}

// A program started without standard streams gets none of its own on Windows: the C runtime's
// descriptors 0 to 2 stay unused, and no file the program opens takes their place.
void keepStandardStreamsOpen() {}

bool standardErrorIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace k7
