#pragma once

#include "link/line_capture.h"
#include "link/serial_port.h"

#include <functional>
#include <memory>

namespace k7 {

// A serial port that can record every byte through it in a line capture (line_capture.h):
// what write() sends goes in as outbound, what readAll() returns as inbound, and opening,
// closing, new settings on an open port and a device that goes away as events. Every call is
// passed on to the port behind it unchanged; with no capture on, recording costs one check.
class CapturingSerialPort final : public SerialPort {
public:
    // devicePath: the device behind a port number, for the capture's own words ("opened
    // /dev/ttyUSB0 at 9600n81").
    CapturingSerialPort(SerialPort& port, QString application,
                        std::function<QString(int number)> devicePath,
                        LineCapture::WallClock clock = &LineCapture::systemWallClock);
    ~CapturingSerialPort() override;

    // Starts capturing into the file (see LineCapture::start); the reason when it cannot.
    std::optional<QString> startCapture(const QString& path);
    void stopCapture();
    bool isCapturing() const { return capture_ != nullptr; }
    QString capturePath() const;
    // Told once, with the reason, when the capture stops because its file cannot be written.
    // The port goes on as before.
    void setCaptureFailureListener(std::function<void(const QString&)> listener) {
        captureFailureListener_ = std::move(listener);
    }

    int commPort() const override { return port_.commPort(); }
    void setCommPort(int number) override { port_.setCommPort(number); }
    QString settings() const override { return port_.settings(); }
    void setSettings(const QString& text) override;
    void open() override;
    void close() noexcept override;
    bool isOpen() const override { return port_.isOpen(); }
    void write(const QByteArray& bytes) override;
    int receivedCount() override;
    QByteArray readAll() override;
    bool waitForInput(std::chrono::microseconds timeout) override;
    InputWatch inputWatch() override { return port_.inputWatch(); }
    void setDeviceLostListener(std::function<void(const PortError&)> listener) override;

private:
    CapturedLine line() const;
    void recordEvent(const QString& text);
    void recordLoss(const PortError& error);
    void dropFailedCapture();
    // Writes the bytes the latest read brought, kept aside with their time so that the answer
    // to them (an ENQ after an ACK) goes out without waiting for the file.
    void flushPendingRead();
    template <typename Call>
    auto noticingLoss(Call call) -> decltype(call());

    SerialPort& port_;
    QByteArray pendingRead_;
    qint64 pendingReadAt_ = 0;
    QString application_;
    std::function<QString(int)> devicePath_;
    LineCapture::WallClock clock_;
    std::unique_ptr<LineCapture> capture_;
    int sectionPort_ = 0;  // the port number the capture's current section describes
    std::function<void(const QString&)> captureFailureListener_;
    std::function<void(const PortError&)> deviceLostListener_;
};

}  // namespace k7
