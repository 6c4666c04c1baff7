#pragma once

#include "link/line_capture.h"
#include "platform/clock.h"
#include "sim/dispenser_model.h"

#include <QString>

#include <csignal>
#include <functional>

namespace k7::sim {

// Serves a dispenser model on a pseudo-terminal: any program that opens the device path as a
// serial port talks to the simulated dispenser. The server keeps the terminal's far end open
// itself, so a peer may close the device and open it again at any time. The line works only
// while the peer's baud rate matches the dispenser's (a pseudo-terminal carries 8 data bits
// without parity whatever the peer asks for). "Unplugging" the dispenser closes the terminal,
// as a USB adapter pulled out takes its device away: a peer that holds the device open reads
// end of file (poll reports a hang-up) and its writes fail with EIO, and the device path is
// gone. Plugging it in again opens a new terminal, whose path is announced; the dispenser keeps
// its state across (the cards, the bin, a card in the path). With a link path, the link stands
// for the adapter's fixed name (/dev/serial/by-id/…): it leads to the current device, and is
// removed while the dispenser is unplugged, so that it never leads to a terminal reused by
// another program.
class PtyServer {
public:
    PtyServer(DispenserModel& model, Clock& clock);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // A symbolic link kept pointing at the current device; empty for none. Only a link is
    // ever replaced there, never another kind of file.
    void setLinkPath(const QString& path) { linkPath_ = path; }
    // Where notices go (the device path, control answers, line trouble). One line each.
    void setNotice(std::function<void(const QString&)> notice) { notice_ = std::move(notice); }
    // Where the server's own failures go while it serves (a link that cannot be moved, a
    // device that cannot be opened again). One line each.
    void setFailure(std::function<void(const QString&)> failure) { failure_ = std::move(failure); }

    // Records the line in a capture from the dispenser's side: what the host sends as inbound,
    // the dispenser's answers as outbound, unplugging and plugging in as events. Null for none.
    void setCapture(LineCapture* capture) { capture_ = capture; }

    // Opens the pseudo-terminal and points the link at it. False, with the reason, when the
    // system refuses either; nothing is left open then.
    bool openDevice(QString* error = nullptr);
    // Closes the terminal and removes the link, if it still leads to that terminal.
    void closeDevice();
    bool isOpen() const { return master_ >= 0; }
    QString devicePath() const { return devicePath_; }

    // The peer's baud rate on the line right now, or 0 when it cannot be read.
    qint32 lineBaudRate() const;

    // Serves until *stop becomes non-zero. Lines read from controlFd (-1 for none) are control
    // commands for the model (applyControlCommand). Blocks in ppoll() until input arrives or
    // the model's next event is due; the signals in waitMask are unblocked only while it waits
    // (pass the mask the program ran with before it blocked SIGINT and SIGTERM), so a signal
    // that sets *stop ends the wait at once. Returns false if the device failed for good.
    bool serve(const volatile std::sig_atomic_t* stop, int controlFd,
               const sigset_t* waitMask = nullptr);

private:
    void readLine(int controlFd, bool* controlOpen);
    void readDevice();
    void sendDue();
    void notice(const QString& text) const;
    void fail(const QString& text) const;
    void followPlug();
    bool placeLink(QString* error);
    void removeLink();

    DispenserModel& model_;
    Clock& clock_;
    QString linkPath_;
    std::function<void(const QString&)> notice_;
    std::function<void(const QString&)> failure_;
    int master_ = -1;
    int slave_ = -1;
    QString devicePath_;
    QByteArray controlBuffer_;
    qint32 lastWrongRate_ = 0;
    LineCapture* capture_ = nullptr;
};

}  // namespace k7::sim
