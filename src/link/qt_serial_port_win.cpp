#include "link/qt_serial_port_p.h"

#include "link/comm_failure.h"
#include "platform/system_error.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace k7::detail {

namespace {

using Clock = std::chrono::steady_clock;

// The driver's queues: a reply frame is nine bytes, a burst of late tails a few dozen.
constexpr DWORD kQueueBytes = 4096;
// How long a write may take beyond the bytes' own time on the line before it counts as stuck.
constexpr DWORD kWriteGraceMilliseconds = 1000;

BYTE parityOf(char parity) {
    switch (parity) {
        case 'e':
            return EVENPARITY;
        case 'o':
            return ODDPARITY;
        default:
            return NOPARITY;
    }
}

// Milliseconds for a wait of `left`, rounded up, so that a wait never ends just short of its
// deadline and goes round again; INFINITE is never asked for.
DWORD millisecondsFor(Clock::duration left) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    const qint64 milliseconds = (std::max<qint64>(micros, 0) + 999) / 1000;
    return static_cast<DWORD>(std::min<qint64>(milliseconds, INFINITE - 1));
}

// A manual-reset event for one kind of overlapped call.
HANDLE makeEvent() {
    return ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// The port through the system's communications calls, in the shape the console polls: the
// received count is the driver's receive queue, a read takes what is there and never waits
// (read timeouts {MAXDWORD, 0, 0}), and a wait blocks on the driver's receive event until its
// deadline. The first reply after the port opens is seen like any other: nothing stands between
// the driver's queue and the count. Where the system cannot wait on the port's events (it gives
// every such wait up at once), a wait is a read of one byte that blocks until its deadline
// instead; the byte it reads is held and counted until the console reads it.
class CommDevice final : public SerialDevice {
public:
    CommDevice() : waitEvent_(makeEvent()), ioEvent_(makeEvent()) {}

    ~CommDevice() override {
        close();
        ::CloseHandle(waitEvent_);
        ::CloseHandle(ioEvent_);
    }

    CommDevice(const CommDevice&) = delete;
    CommDevice& operator=(const CommDevice&) = delete;

    void open(int commPort, const QString& path, const QString& name,
              const LineSettings& settings) override {
        name_ = name;
        commPort_ = commPort;
        eventWaits_ = true;
        held_.clear();
        // \\.\COM3: the system's own COM3; the prefix also reaches COM10 and above.
        const QString file = QStringLiteral("\\\\.\\") + path;
        // No sharing: a port opens for one program at a time, and a second one is refused.
        handle_ =
            ::CreateFileW(reinterpret_cast<LPCWSTR>(file.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                          nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) {
            throw lastFailure(comm::Call::Open);
        }
        try {
            holdPortGuard(path);
            if (waitEvent_ == nullptr || ioEvent_ == nullptr) {
                throw lastFailure(comm::Call::Open);
            }
            if (!::SetupComm(handle_, kQueueBytes, kQueueBytes)) {
                throw lastFailure(comm::Call::Settings);
            }
            applySettings(settings);
            // Reads take what the driver holds and return at once.
            COMMTIMEOUTS timeouts{};
            timeouts.ReadIntervalTimeout = MAXDWORD;
            if (!::SetCommTimeouts(handle_, &timeouts) || !::SetCommMask(handle_, EV_RXCHAR)) {
                throw lastFailure(comm::Call::Settings);
            }
            // Whatever waits in the line's buffer is the answer to someone else's command: a
            // console that was killed mid-exchange leaves its reply there, and the detection
            // would take it for its own.
            ::PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR);
        } catch (const PortError& failure) {
            releasePortGuard();
            ::CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
            if (failure.code() == PortFailure::DeviceLost) {
                throw PortError(PortFailure::Other,
                                QStringLiteral("%1: %2").arg(name_, failure.message()));
            }
            throw;
        }
    }

    void close() noexcept override {
        if (handle_ == INVALID_HANDLE_VALUE) {
            return;
        }
        if (waitPending_) {
            // An empty mask ends the pending wait; the wait's OVERLAPPED must be free before
            // the handle goes.
            ::SetCommMask(handle_, 0);
            ::CancelIoEx(handle_, &waitOverlapped_);
            DWORD ignored = 0;
            if (::WaitForSingleObject(waitEvent_, 1000) == WAIT_OBJECT_0) {
                ::GetOverlappedResult(handle_, &waitOverlapped_, &ignored, FALSE);
            }
            waitPending_ = false;
        }
        ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        held_.clear();
        releasePortGuard();
    }

    bool isOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }

    void applySettings(const LineSettings& settings) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(handle_, &dcb)) {
            throw lastFailure(comm::Call::Settings, settings);
        }
        dcb.BaudRate = static_cast<DWORD>(settings.baudRate);
        dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
        dcb.Parity = parityOf(settings.parity);
        dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = settings.parity == 'n' ? FALSE : TRUE;
        // No handshaking of any kind: the dispenser's line has none.
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fTXContinueOnXoff = TRUE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fAbortOnError = FALSE;
        if (!::SetCommState(handle_, &dcb)) {
            throw lastFailure(comm::Call::Settings, settings);
        }
        settings_ = settings;
    }

    void write(const QByteArray& bytes) override {
        if (bytes.isEmpty()) {
            return;
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = ioEvent_;
        ::ResetEvent(ioEvent_);
        DWORD written = 0;
        if (!::WriteFile(handle_, bytes.constData(), static_cast<DWORD>(bytes.size()), &written,
                         &overlapped)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) {
                throw failureOf(error, comm::Call::Line);
            }
            const DWORD waited = ::WaitForSingleObject(ioEvent_, lineTimeFor(bytes.size()));
            if (waited != WAIT_OBJECT_0) {
                ::CancelIoEx(handle_, &overlapped);
                ::GetOverlappedResult(handle_, &overlapped, &written, TRUE);
                throw PortError(PortFailure::Other,
                                QStringLiteral("%1: the line did not take the bytes").arg(name_));
            }
            if (!::GetOverlappedResult(handle_, &overlapped, &written, FALSE)) {
                throw lastFailure(comm::Call::Line);
            }
        }
        if (written != static_cast<DWORD>(bytes.size())) {
            throw PortError(PortFailure::Other,
                            QStringLiteral("%1: the write was cut short").arg(name_));
        }
    }

    qint64 receivedCount() override {
        DWORD errors = 0;
        COMSTAT status{};
        // Line errors (framing, parity, overrun) are cleared and the bytes counted as they came.
        if (!::ClearCommError(handle_, &errors, &status)) {
            throw lastFailure(comm::Call::Line);
        }
        return held_.size() + static_cast<qint64>(status.cbInQue);
    }

    QByteArray readAll() override {
        QByteArray held = std::exchange(held_, QByteArray());
        const qint64 count = receivedCount();
        if (count == 0) {
            return held;
        }
        QByteArray bytes(static_cast<qsizetype>(count), Qt::Uninitialized);
        OVERLAPPED overlapped{};
        overlapped.hEvent = ioEvent_;
        ::ResetEvent(ioEvent_);
        DWORD read = 0;
        if (!::ReadFile(handle_, bytes.data(), static_cast<DWORD>(count), &read, &overlapped)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) {
                throw failureOf(error, comm::Call::Line);
            }
            // The read timeouts make it return with what is there; this wait is short.
            if (!::GetOverlappedResult(handle_, &overlapped, &read, TRUE)) {
                throw lastFailure(comm::Call::Line);
            }
        }
        bytes.resize(static_cast<qsizetype>(read));
        return held + bytes;
    }

    bool waitForInput(std::chrono::microseconds timeout) override {
        const Clock::time_point deadline = Clock::now() + timeout;
        for (;;) {
            if (receivedCount() > 0) {
                return true;
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                return false;
            }
            const DWORD milliseconds = millisecondsFor(deadline - now);
            if (eventWaits_) {
                if (!waitForEvent(milliseconds)) {
                    return receivedCount() > 0;
                }
            } else if (waitByReading(milliseconds)) {
                return true;
            }
        }
    }

    qintptr watchHandle() const override { return reinterpret_cast<qintptr>(handle_); }

    // The system tells of a device gone away only in answer to a call: the console's next call
    // on the port reports it.
    void setGoneListener(std::function<void(const QString& reason)>) override {}

private:
    // The system opens a port for one program at a time and refuses the next one. Where it
    // does not (Wine lets two programs open one COM port), a named object that every console
    // opening the port makes refuses the second console: it lives as long as a handle to it,
    // so the system drops it with the process that held it, however that ended.
    void holdPortGuard(const QString& path) {
        QString port = path.toUpper();
        port.replace(QLatin1Char('\\'), QLatin1Char('/'));  // a name holds no folders
        const QString object = QStringLiteral("Local\\k7console-port-") + port;
        guard_ = ::CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(object.utf16()));
        const DWORD error = ::GetLastError();
        if (guard_ == nullptr) {
            throw failureOf(error, comm::Call::Open);
        }
        if (error == ERROR_ALREADY_EXISTS) {
            releasePortGuard();
            throw PortError(PortFailure::PortInUse,
                            QStringLiteral("%1 is in use by another program: another console has "
                                           "it open")
                                .arg(name_));
        }
    }

    void releasePortGuard() noexcept {
        if (guard_ != nullptr) {
            ::CloseHandle(guard_);
            guard_ = nullptr;
        }
    }

    // Waits for the driver's receive event. False when the time passed first; true when the
    // wait ended before (an event, a byte that came as the wait began, or a wait the system
    // gave up).
    bool waitForEvent(DWORD milliseconds) {
        armWait();
        if (!waitPending_) {
            return true;
        }
        // A byte that came after the count and before the wait was armed raised no event.
        if (receivedCount() > 0) {
            return true;
        }
        const DWORD waited = ::WaitForSingleObject(waitEvent_, milliseconds);
        if (waited == WAIT_TIMEOUT) {
            return false;
        }
        if (waited != WAIT_OBJECT_0) {
            throw lastFailure(comm::Call::Line);
        }
        finishWait();
        return true;
    }

    // Starts a wait for the driver's receive event unless one is under way already.
    void armWait() {
        if (waitPending_) {
            return;
        }
        ::ResetEvent(waitEvent_);
        waitOverlapped_ = OVERLAPPED{};
        waitOverlapped_.hEvent = waitEvent_;
        eventMask_ = 0;
        if (::WaitCommEvent(handle_, &eventMask_, &waitOverlapped_)) {
            return;  // an event came already: the count says what
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            throw failureOf(error, comm::Call::Line);
        }
        waitPending_ = true;
    }

    // The pending wait ended: an event, or a failure of the line.
    void finishWait() {
        waitPending_ = false;
        DWORD ignored = 0;
        if (!::GetOverlappedResult(handle_, &waitOverlapped_, &ignored, FALSE)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_OPERATION_ABORTED) {
                throw failureOf(error, comm::Call::Line);
            }
            // The system gave the wait up by itself: it cannot watch this port's events (Wine
            // on a pseudo-terminal, whose modem lines it cannot read, ends every such wait at
            // once). Waits read instead from here on. A device that went away fails the count,
            // asked next.
            waitByReadingFromNowOn();
        }
    }

    // Reads that wait for their first byte: a wait then is a read of one byte, ended at its
    // deadline, and the byte it reads is held for the count and the next read.
    void waitByReadingFromNowOn() {
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = MAXDWORD - 1;
        if (!::SetCommTimeouts(handle_, &timeouts)) {
            throw lastFailure(comm::Call::Line);
        }
        eventWaits_ = false;
    }

    // True when the wait read a byte.
    bool waitByReading(DWORD milliseconds) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = ioEvent_;
        ::ResetEvent(ioEvent_);
        char byte = 0;
        DWORD read = 0;
        if (!::ReadFile(handle_, &byte, 1, &read, &overlapped)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) {
                throw failureOf(error, comm::Call::Line);
            }
            if (::WaitForSingleObject(ioEvent_, milliseconds) != WAIT_OBJECT_0) {
                ::CancelIoEx(handle_, &overlapped);
            }
            // A byte that came as the read was cancelled is read all the same.
            if (!::GetOverlappedResult(handle_, &overlapped, &read, TRUE)) {
                const DWORD ended = ::GetLastError();
                if (ended != ERROR_OPERATION_ABORTED) {
                    throw failureOf(ended, comm::Call::Line);
                }
                read = 0;
            }
        }
        if (read == 1) {
            held_.append(byte);
        }
        return read == 1;
    }

    // The bytes' own time on the line (ten bits a character at the least), and some grace.
    DWORD lineTimeFor(qsizetype bytes) const {
        const qint64 bits = static_cast<qint64>(bytes) * (2 + settings_.dataBits + 1);
        const qint64 milliseconds = bits * 1000 / std::max<qint32>(settings_.baudRate, 1);
        return static_cast<DWORD>(std::min<qint64>(milliseconds, 60'000)) + kWriteGraceMilliseconds;
    }

    PortError failureOf(DWORD error, comm::Call call, const LineSettings& settings = {}) const {
        return comm::failure(call, error, commPort_, name_, systemErrorText(error),
                             settings.text());
    }

    PortError lastFailure(comm::Call call, const LineSettings& settings = {}) const {
        return failureOf(::GetLastError(), call, settings);
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE guard_ = nullptr;
    HANDLE waitEvent_;  // the receive event's wait
    HANDLE ioEvent_;    // reads and writes, one at a time
    OVERLAPPED waitOverlapped_{};
    DWORD eventMask_ = 0;
    bool waitPending_ = false;
    bool eventWaits_ = true;  // the system can wait on the port's receive event
    QByteArray held_;         // read by a wait, not yet by the console
    LineSettings settings_;
    QString name_;
    int commPort_ = 1;
};

}  // namespace

std::unique_ptr<SerialDevice> makeSerialDevice() {
    return std::make_unique<CommDevice>();
}

}  // namespace k7::detail
