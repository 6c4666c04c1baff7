#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace k7 {

// Keeps an eye on what the console lets pass on the line: status replies it interprets
// although their end byte or block check is wrong, a NAK where the acknowledge belongs, and an
// acknowledge that came after its deadline. It only watches: the exchange and the reply
// readers do exactly what they did before and merely tell it what they saw. The operator reads
// the latest odd reply, with a count since connecting, in the main window's status bar.
//
// Bytes are shown as two upper-case hexadecimal digits, as in the monitor:
//   "AP reply: block check 15, expected 14 (1 odd reply since connecting)"
//   "RF reply: end byte 00, expected 03 (2 odd replies since connecting)"
//   "DC command: NAK instead of acknowledge (3 odd replies since connecting)"
//   "AP command: acknowledge after the deadline (4 odd replies since connecting)"
//
// A late acknowledge is an ACK that the console reads after the exchange of its command has
// given up waiting for it. The console sees that in two ways:
// - The exchange reads an ACK only once its deadline has passed, and refuses it.
// - The exchange waits until its deadline and receives nothing at all. The dispenser answers
//   every frame, so that answer is still owed: if the first byte that the next exchange reads
//   is an ACK, it is that late answer (the exchange goes on taking it as its own, as always).
//   Only the first byte after a silent exchange is judged, so one silent exchange gives at
//   most one late acknowledge. A dispenser that keeps acknowledging late while every exchange
//   takes the previous one's answer is seen once, when the chain starts; one that was silent
//   and answers in time again has its first answer counted as late, as the console cannot
//   tell the two apart.
class LineDiagnostics {
public:
    // What the line did, counted from the start and never reset: a run that stops making
    // progress compares two readings to say what the dispenser did meanwhile.
    struct Activity {
        qint64 acknowledged = 0;          // acknowledges read in time
        qint64 silences = 0;              // exchanges that heard nothing until their deadline
        qint64 naks = 0;                  // a NAK where the acknowledge belongs
        qint64 otherAnswers = 0;          // anything else there, a late acknowledge included
        qint64 statusReplies = 0;         // status replies interpreted
        qint64 repliesNotUnderstood = 0;  // replies of another length or header
        qint64 movingStatuses = 0;        // status replies reporting a movement under way
        QString lastStatus;               // "AP 0800": the command and its status characters
        // What the latest exchange found where the acknowledge belongs.
        enum class Answer { None, Acknowledge, Silence, Nak, Other };
        Answer lastAnswer = Answer::None;
    };

    // Told the new line whenever it changes; empty once the count starts over.
    void setListener(std::function<void(const QString& line)> listener) {
        listener_ = std::move(listener);
    }
    // Told the command the dispenser left unanswered ("DC: no answer within 2 s") whenever an
    // exchange hears nothing by its deadline; empty once the count starts over.
    void setUnansweredListener(std::function<void(const QString& line)> listener) {
        unansweredListener_ = std::move(listener);
    }

    // A status reply to `command` that the console is about to interpret, `length` bytes long:
    // its second last byte should be ETX, and its last the block check of the bytes between
    // the first and the end byte, computed as for the console's own frames. Costs a few XORs
    // when both are right.
    void replyInterpreted(const QString& command, const QByteArray& bytes, int length);
    // A reply to `command` that was read but not interpreted: another length or header.
    void replyNotUnderstood(const QString& command);

    // What the exchange of `command` read where the acknowledge belongs; `inTime` is false when
    // it was read only after the deadline.
    void answerRead(const QString& command, const QByteArray& received, bool inTime);
    // The exchange of `command` waited until its deadline, `seconds` after the frame went out,
    // and received nothing.
    void nothingReceived(const QString& command, int seconds = 2);

    // A new connection: the count, the line and any owed acknowledge start over.
    void reset();

    int oddReplies() const { return oddReplies_; }
    const QString& line() const { return line_; }
    const QString& unanswered() const { return unanswered_; }
    const Activity& activity() const { return activity_; }

private:
    void report(const QString& problem);
    void countStatus(const QString& command, const QByteArray& bytes, int length);

    std::function<void(const QString&)> listener_;
    std::function<void(const QString&)> unansweredListener_;
    QString unanswered_;
    QString owedAcknowledge_;  // the command whose exchange heard nothing, if any
    int oddReplies_ = 0;
    QString line_;
    Activity activity_;
};

}  // namespace k7
