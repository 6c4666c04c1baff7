#pragma once

#include "platform/durable_file.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace k7 {

// Which way bytes crossed the line, seen from the program that writes the capture: a
// command the console sends is outbound on its side and inbound on the simulator's.
enum class LineDirection { Inbound, Outbound };

// What a capture's section says of the line it records.
struct CapturedLine {
    QString application;  // "k7console 0.1"
    QString name;         // "COM1", "k7sim"
    QString description;  // "/dev/ttyUSB0 9600n81"
};

// Every byte on the line, with its time and direction, in a pcapng file that Wireshark and
// tshark read: a section (section header and one interface of link type USER0, times in
// microseconds) for each time a capture starts, then one packet for each chunk of bytes as it
// crossed the line, and an empty packet with a comment for each event on the port ("opened
// /dev/ttyUSB0 at 9600n81", "closed").
//
// A capture is a diagnostic that rides along with the line: a block is appended whole in one
// unbuffered write, so a kill loses at most the block being written, and a file that cannot
// be written stops the capture and is told once, to the failure listener; nothing here throws.
class LineCapture {
public:
    // The time on the wall in microseconds since the Unix epoch.
    using WallClock = std::function<qint64()>;
    static qint64 systemWallClock();

    explicit LineCapture(WallClock clock = &LineCapture::systemWallClock);
    ~LineCapture();
    LineCapture(const LineCapture&) = delete;
    LineCapture& operator=(const LineCapture&) = delete;

    // Told once, with the system's reason, when a block cannot be written; the capture has
    // stopped by then.
    void setFailureListener(std::function<void(const QString&)> listener) {
        failureListener_ = std::move(listener);
    }

    // Opens the file and starts a section in it, with a "capture started" event. An existing
    // capture is never cut: the new section goes after what it holds (half a block that a
    // crash left at its end is dropped first). A file that holds something other than a
    // capture, or that another program writes a capture into, is refused with the reason.
    std::optional<QString> start(const QString& path, const CapturedLine& line);
    // Starts a new section in the file being written, for another line (another port).
    void startSection(const CapturedLine& line);
    // Records a "capture stopped" event and closes the file.
    void stop();

    bool isOn() const { return file_.isOpen(); }
    QString path() const { return path_; }
    // Why the capture stopped by itself (a block that could not be written); empty otherwise.
    QString failure() const { return failure_; }

    void recordBytes(LineDirection direction, const QByteArray& bytes);
    // The same, at a time taken earlier with now().
    void recordBytesAt(qint64 microseconds, LineDirection direction, const QByteArray& bytes);
    void recordEvent(const QString& text);
    qint64 now() const { return clock_(); }

private:
    std::optional<QString> dropTornEnd();
    void append(const QByteArray& block);

    WallClock clock_;
    DurableFile file_;
    QString path_;
    QString failure_;
    std::function<void(const QString&)> failureListener_;
};

}  // namespace k7
