#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QPlainTextEdit;

namespace k7 {

class MonitorText;

// Shows the monitor log in a text box and takes the operator's typing back into it.
//
// The log keeps CR LF line ends; the text box shows them as line breaks. Appends go in at the
// end through a text cursor (a partial line stays open for the next append), so a long log
// never gets re-rendered; the view follows the end only while it is scrolled to the bottom.
// An edit the operator makes is carried over as that edit, mapped onto the CR LF text.
class MonitorTextBinder : public QObject {
    Q_OBJECT
public:
    MonitorTextBinder(MonitorText& monitor, QPlainTextEdit& view, QObject* parent = nullptr);

private:
    void showAppended(const QString& more);
    void showCleared();
    void showReplaced(const QString& text);
    void takeEdit(int position, int removed, int added);
    void takeWholeText();
    void scrollToEnd();
    QString forDisplay(const QString& logText);

    MonitorText& monitor_;
    QPointer<QPlainTextEdit> view_;
    bool showing_ = false;  // the view is being written from the log
    bool taking_ = false;   // the log is being written from the view
    bool carriageReturnHeld_ = false;
    bool scrollPending_ = false;
};

}  // namespace k7
