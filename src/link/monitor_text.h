#pragma once

#include <QObject>
#include <QString>

namespace k7 {

// The monitor log: every frame the logged exchange sends or receives, as text with CR LF line
// ends, and the "Record Data" flag that keeps it from being cleared before each command.
// Appends and clears are announced as such, so a view never has to re-render the whole log.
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

signals:
    void appended(const QString& more);
    void cleared();
    void replaced(const QString& text);

private:
    QString text_;
    bool recordData_ = false;
};

}  // namespace k7
