#include "link/capturing_serial_port.h"

#include <utility>

namespace k7 {

CapturingSerialPort::CapturingSerialPort(SerialPort& port, QString application,
                                         std::function<QString(int)> devicePath,
                                         LineCapture::WallClock clock)
    : port_(port),
      application_(std::move(application)),
      devicePath_(std::move(devicePath)),
      clock_(std::move(clock)) {}

CapturingSerialPort::~CapturingSerialPort() {
    port_.setDeviceLostListener({});
}

CapturedLine CapturingSerialPort::line() const {
    const int number = port_.commPort();
    return CapturedLine{application_, QStringLiteral("COM%1").arg(number),
                        QStringLiteral("%1 %2").arg(devicePath_(number), port_.settings())};
}

std::optional<QString> CapturingSerialPort::startCapture(const QString& path) {
    stopCapture();
    auto capture = std::make_unique<LineCapture>(clock_);
    if (std::optional<QString> failure = capture->start(path, line())) {
        return failure;
    }
    sectionPort_ = port_.commPort();
    capture_ = std::move(capture);
    if (port_.isOpen()) {
        // A capture started on an open line says what the line is.
        recordEvent(
            QStringLiteral("already open: %1 at %2").arg(devicePath_(sectionPort_), settings()));
    }
    return std::nullopt;
}

void CapturingSerialPort::stopCapture() {
    flushPendingRead();
    capture_.reset();  // which records the stop
}

void CapturingSerialPort::flushPendingRead() {
    if (pendingRead_.isEmpty()) {
        return;
    }
    const QByteArray bytes = std::exchange(pendingRead_, QByteArray());
    if (!capture_) {
        return;
    }
    capture_->recordBytesAt(pendingReadAt_, LineDirection::Inbound, bytes);
    if (!capture_->isOn()) {
        dropFailedCapture();
    }
}

QString CapturingSerialPort::capturePath() const {
    return capture_ ? capture_->path() : QString();
}

void CapturingSerialPort::recordEvent(const QString& text) {
    flushPendingRead();
    if (!capture_) {
        return;
    }
    capture_->recordEvent(text);
    if (!capture_->isOn()) {
        dropFailedCapture();
    }
}

void CapturingSerialPort::dropFailedCapture() {
    const std::unique_ptr<LineCapture> failed = std::move(capture_);
    if (captureFailureListener_) {
        captureFailureListener_(failed->failure());
    }
}

void CapturingSerialPort::recordLoss(const PortError& error) {
    if (capture_ && error.code() == PortFailure::DeviceLost) {
        recordEvent(QStringLiteral("device lost: %1").arg(error.message()));
    }
}

template <typename Call>
auto CapturingSerialPort::noticingLoss(Call call) -> decltype(call()) {
    try {
        return call();
    } catch (const PortError& error) {
        recordLoss(error);
        throw;
    }
}

void CapturingSerialPort::setSettings(const QString& text) {
    noticingLoss([&] { port_.setSettings(text); });
    if (capture_ && port_.isOpen()) {
        recordEvent(QStringLiteral("settings %1").arg(port_.settings()));
    }
}

void CapturingSerialPort::open() {
    noticingLoss([&] { port_.open(); });
    if (capture_) {
        const int number = port_.commPort();
        if (number != sectionPort_) {
            // Another port: a section of its own, so that its name goes with its bytes.
            sectionPort_ = number;
            capture_->startSection(line());
        }
        recordEvent(QStringLiteral("opened %1 at %2").arg(devicePath_(number), port_.settings()));
    }
}

void CapturingSerialPort::close() noexcept {
    const bool wasOpen = port_.isOpen();
    port_.close();
    if (capture_ && wasOpen) {
        recordEvent(QStringLiteral("closed"));
    }
}

void CapturingSerialPort::write(const QByteArray& bytes) {
    // Timed as they are handed to the line, written to the file once they are on their way.
    const qint64 at = capture_ ? capture_->now() : 0;
    noticingLoss([&] { port_.write(bytes); });
    if (capture_) {
        flushPendingRead();
        if (capture_) {
            capture_->recordBytesAt(at, LineDirection::Outbound, bytes);
            if (!capture_->isOn()) {
                dropFailedCapture();
            }
        }
    }
}

int CapturingSerialPort::receivedCount() {
    return noticingLoss([&] { return port_.receivedCount(); });
}

QByteArray CapturingSerialPort::readAll() {
    QByteArray bytes = noticingLoss([&] { return port_.readAll(); });
    if (capture_ && !bytes.isEmpty()) {
        flushPendingRead();
        if (capture_) {
            pendingReadAt_ = capture_->now();
            pendingRead_ = bytes;
        }
    }
    return bytes;
}

bool CapturingSerialPort::waitForInput(std::chrono::microseconds timeout) {
    flushPendingRead();  // the wait has time for the file
    return noticingLoss([&] { return port_.waitForInput(timeout); });
}

void CapturingSerialPort::setDeviceLostListener(std::function<void(const PortError&)> listener) {
    deviceLostListener_ = std::move(listener);
    if (!deviceLostListener_) {
        port_.setDeviceLostListener({});
        return;
    }
    port_.setDeviceLostListener([this](const PortError& error) {
        recordLoss(error);
        deviceLostListener_(error);
    });
}

}  // namespace k7
