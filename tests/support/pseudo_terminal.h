#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

namespace k7::testing {

// A pseudo-terminal standing in for a serial device: the console opens the slave by path,
// the test plays the dispenser on the raw master. Closing the master unplugs the device.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool isValid() const { return master_ >= 0; }
    const QString& slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }

    void write(const QByteArray& bytes);
    // Reads until `count` bytes have come or the timeout passes.
    QByteArray read(qsizetype count, std::chrono::milliseconds timeout);
    void unplug();

private:
    int master_ = -1;
    QString slavePath_;
};

}  // namespace k7::testing
