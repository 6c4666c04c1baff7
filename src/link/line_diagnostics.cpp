#include "link/line_diagnostics.h"

#include "link/frame.h"
#include "link/link_log.h"

#include <QStringList>

#include <utility>

namespace k7 {

namespace {

QString expectedByteText(const char* what, quint8 found, quint8 expected) {
    return QStringLiteral("%1 %2, expected %3")
        .arg(QLatin1String(what), hexByteText(found), hexByteText(expected));
}

}  // namespace

void LineDiagnostics::replyInterpreted(const QString& command, const QByteArray& bytes,
                                       int length) {
    if (length < 3 || bytes.size() < length) {
        return;
    }
    countStatus(command, bytes, length);
    const auto endByte = static_cast<quint8>(bytes.at(length - 2));
    const auto check = static_cast<quint8>(bytes.at(length - 1));
    // As BccK7 computes it for a command frame: STX, the text between the first byte and the
    // end byte, ETX. Inline, so that a good reply costs no allocation at ten polls a second.
    quint8 expectedCheck = static_cast<quint8>(Byte::STX) ^ static_cast<quint8>(Byte::ETX);
    for (int i = 1; i < length - 2; ++i) {
        expectedCheck ^= static_cast<quint8>(bytes.at(i));
    }
    const bool endByteRight = endByte == static_cast<quint8>(Byte::ETX);
    const bool checkRight = check == expectedCheck;
    if (endByteRight && checkRight) {
        return;
    }
    QStringList problems;
    if (!endByteRight) {
        problems.append(expectedByteText("end byte", endByte, static_cast<quint8>(Byte::ETX)));
    }
    if (!checkRight) {
        problems.append(expectedByteText("block check", check, expectedCheck));
    }
    report(command + QStringLiteral(" reply: ") + problems.join(QStringLiteral("; ")));
}

void LineDiagnostics::replyNotUnderstood(const QString& /*command*/) {
    ++activity_.repliesNotUnderstood;
}

void LineDiagnostics::countStatus(const QString& command, const QByteArray& bytes, int length) {
    ++activity_.statusReplies;
    // STX, "S", "F", the status characters, ETX, the block check.
    const QByteArray status = bytes.mid(3, length - 5);
    activity_.lastStatus = command + QLatin1Char(' ') + QString::fromLatin1(status);
    // The operation code follows the alarm code in an AP reply and leads an RF reply.
    const qsizetype operationAt = command == QLatin1String("AP") ? 1 : 0;
    if (operationAt < status.size() &&
        (status.at(operationAt) == '8' || status.at(operationAt) == '4')) {
        ++activity_.movingStatuses;
    }
}

void LineDiagnostics::answerRead(const QString& command, const QByteArray& received, bool inTime) {
    if (received.isEmpty()) {
        return;
    }
    const QString owed = std::exchange(owedAcknowledge_, QString());
    const char first = received.at(0);
    using Answer = Activity::Answer;
    if (first == Byte::ACK && inTime) {
        ++activity_.acknowledged;
        activity_.lastAnswer = Answer::Acknowledge;
    } else if (first == Byte::NAK) {
        ++activity_.naks;
        activity_.lastAnswer = Answer::Nak;
    } else {
        ++activity_.otherAnswers;
        activity_.lastAnswer = Answer::Other;
    }
    if (first == Byte::ACK && !owed.isEmpty()) {
        // Only seen here: the exchange of `command` takes this acknowledge as its own.
        qCDebug(lcLink).noquote()
            << QStringLiteral("%1: acknowledge after the deadline, read by the exchange of %2")
                   .arg(owed, command);
        report(owed + QStringLiteral(" command: acknowledge after the deadline"));
    } else if (first == Byte::ACK && !inTime) {
        report(command + QStringLiteral(" command: acknowledge after the deadline"));
    } else if (first == Byte::NAK) {
        report(command + QStringLiteral(" command: NAK instead of acknowledge"));
    }
}

void LineDiagnostics::nothingReceived(const QString& command, int seconds) {
    ++activity_.silences;
    activity_.lastAnswer = Activity::Answer::Silence;
    owedAcknowledge_ = command;
    unanswered_ = QStringLiteral("%1: no answer within %2 s").arg(command).arg(seconds);
    if (unansweredListener_) {
        unansweredListener_(unanswered_);
    }
}

void LineDiagnostics::reset() {
    owedAcknowledge_.clear();
    oddReplies_ = 0;
    if (!unanswered_.isEmpty()) {
        unanswered_.clear();
        if (unansweredListener_) {
            unansweredListener_(unanswered_);
        }
    }
    if (line_.isEmpty()) {
        return;
    }
    line_.clear();
    if (listener_) {
        listener_(line_);
    }
}

void LineDiagnostics::report(const QString& problem) {
    ++oddReplies_;
    line_ =
        problem + QStringLiteral(" (%1 odd %2 since connecting)")
                      .arg(oddReplies_)
                      .arg(oddReplies_ == 1 ? QStringLiteral("reply") : QStringLiteral("replies"));
    if (listener_) {
        listener_(line_);
    }
}

}  // namespace k7
