#pragma once

#include <QObject>
#include <QString>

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
    using QObject::QObject;

    const QString& text() const { return text_; }
    void append(const QString& more);
    void clear();
    // Replaces the whole text, as when the operator edits the log.
    void setText(const QString& text);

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
    void replaced(const QString& text);
    void timeStampsChanged(bool on);

private:
    QString stamped(const QString& more) const;

    QString text_;
    bool recordData_ = false;
    bool timeStamps_ = false;
    const Clock* clock_ = nullptr;
};

}  // namespace k7
