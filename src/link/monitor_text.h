#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <vector>

namespace k7 {

class Clock;

// The monitor log: every frame the logged exchange sends or receives, as text with CR LF line
// ends, and the "Record Data" flag that keeps it from being cleared before each command.
// Appends and clears are announced as such, so a view never has to re-render the whole log.
//
// With time stamps on, each line the program writes begins with its time of day on the wall
// clock, to the millisecond ("17:05:11.123 SD: 02 41 50 03 10 "). The exchange writes a line
// in pieces ("RD: ", then the bytes), so only a piece that starts a line is stamped; text the
// operator types (setText) is kept as typed.
class MonitorText : public QObject {
    Q_OBJECT
public:
    // The log is kept in blocks of this many characters (see below).
    static constexpr qsizetype kBlockSize = qsizetype(1) << 20;

    using QObject::QObject;

    // The whole text, as a copy.
    QString text() const;
    qsizetype size() const { return wide_ ? wideText_.size() : narrowSize_; }
    QString mid(qsizetype position, qsizetype length) const;
    void append(const QString& more);
    void clear();
    // Replaces the whole text, as when the operator edits the log.
    void setText(const QString& text);
    // Replaces a part of the text, as when the operator types into the log.
    void replace(qsizetype position, qsizetype removed, const QString& inserted);

    bool recordData() const { return recordData_; }
    void setRecordData(bool on) { recordData_ = on; }

    // Where the time stamps are read; without a clock no line is stamped.
    void setClock(const Clock* clock) { clock_ = clock; }
    bool timeStamps() const { return timeStamps_; }
    void setTimeStamps(bool on);

signals:
    // more: as it went into the text, time stamps included.
    void appended(const QString& more);
    void cleared();
    // The text changed elsewhere than at its end: read it again.
    void replaced();
    void timeStampsChanged(bool on);

private:
    QString stamped(const QString& more) const;
    QChar lastCharacter() const;
    bool endsWithLineEnd() const;
    void keep(const QString& text);

    QByteArray narrowMid(qsizetype position, qsizetype length) const;
    void appendNarrow(const QByteArray& bytes);
    void widen();

    // A long log is kept in a byte a character: the program writes ASCII, and so does nearly
    // every operator. The bytes are kept in blocks of kBlockSize, so that an append never
    // copies the whole log into a larger block. Text beyond Latin-1 that the operator types is
    // kept as typed, in UTF-16, until the log is next cleared.
    std::vector<QByteArray> narrowBlocks_;  // each one full but the last
    qsizetype narrowSize_ = 0;
    QString wideText_;
    bool wide_ = false;
    bool recordData_ = false;
    bool timeStamps_ = false;
    const Clock* clock_ = nullptr;
};

}  // namespace k7
