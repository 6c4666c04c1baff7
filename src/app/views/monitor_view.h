#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QPlainTextEdit;

namespace k7 {

class MonitorText;
class PaintOnlyKeepAlive;

// Shows the monitor log in a text box and takes the operator's typing back into it.
//
// The log keeps CR LF line ends; the text box shows them as line breaks. Appends go in at the
// end through a text cursor (a partial line stays open for the next append), so a long log
// never gets re-rendered; the view follows the end only while it is scrolled to the bottom.
// An edit the operator makes is carried over as that edit, mapped onto the CR LF text.
//
// A text box pays several hundred bytes for each line it holds, many times the line itself, so
// it holds only the newest lines of a long log (kShownLines and at most as many again): the log
// keeps them all, and "Save to" writes them all.
//
// Given the keep-alive, the box shows a handler's lines once the handler is done, all at once,
// so that while it waits on the dispenser the box, and a screen reader, still have the lines
// from before it began.
class MonitorTextBinder : public QObject {
    Q_OBJECT
public:
    static constexpr int kShownLines = 10000;

    MonitorTextBinder(MonitorText& monitor, QPlainTextEdit& view, QObject* parent = nullptr);

    void holdInputIn(PaintOnlyKeepAlive& keepAlive);

private:
    void appended(const QString& more);
    void showPending();
    void showAppended(const QString& more);
    void showCleared();
    void showReplaced();
    void takeEdit(int position, int removed, int added);
    void takeWholeText();
    void scrollToEnd();
    void dropOldestLines(bool followingEnd);
    QString forDisplay(const QString& logText);

    MonitorText& monitor_;
    QPointer<QPlainTextEdit> view_;
    QPointer<PaintOnlyKeepAlive> keepAlive_;
    QString pending_;          // the log's newest text, not shown until the handler is done
    qsizetype shownFrom_ = 0;  // where in the log the text box's first line begins
    bool showing_ = false;     // the view is being written from the log
    bool taking_ = false;      // the log is being written from the view
    bool carriageReturnHeld_ = false;
    bool scrollPending_ = false;
};

}  // namespace k7
