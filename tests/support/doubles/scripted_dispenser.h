#pragma once

#include "link/frame.h"
#include "platform/clock.h"
#include "support/doubles/scripted_port.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>

namespace k7::testing {

// The dispenser behind a scripted port: acknowledges each command frame after ackAfter
// (unless acknowledge is off) and, after the enquiry, sends the reply scripted for that
// command. Hand it every write: port.onWrite = [&](bytes) { dispenserSees(port, bytes); }.
struct ScriptedDispenser {
    void dispenserSees(ScriptedPort& port, const QByteArray& bytes) {
        if (bytes.size() >= 3 && bytes.at(0) == Byte::STX) {
            lastCommand = bytes.mid(1, bytes.size() - 3);
            commands.append(QString::fromLatin1(lastCommand));
            if (acknowledge) {
                port.inputAfter(ackAfter, QByteArray(1, Byte::ACK));
            }
        } else if (bytes == QByteArray(1, Byte::ENQ) && replies.contains(lastCommand)) {
            port.inputAfter(replyAfter, replies.value(lastCommand));
        }
    }

    QStringList commands;
    QByteArray lastCommand;
    QMap<QByteArray, QByteArray> replies;
    bool acknowledge = true;
    Clock::Micros ackAfter = std::chrono::milliseconds(5);
    Clock::Micros replyAfter = std::chrono::milliseconds(20);
};

}  // namespace k7::testing
