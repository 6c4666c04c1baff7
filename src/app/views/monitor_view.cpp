#include "app/views/monitor_view.h"

#include "app/binding/paint_only_keep_alive.h"
#include "link/monitor_text.h"

#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>

namespace k7 {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Lines dropped from the top of the text box at a time, so that the cost of dropping them is
// paid once in so many appends.
constexpr int kDropBatch = 500;

// Where the newest lines of a log begin: after the line break that comes before them, as the
// text box breaks lines (CR LF, or a CR or LF alone).
qsizetype newestLinesStart(const QString& text, int lines) {
    qsizetype position = text.size();
    // A break at the very end ends the last line; it starts none.
    if (position > 0 && text.at(position - 1) == QLatin1Char('\n')) {
        --position;
    }
    if (position > 0 && text.at(position - 1) == QLatin1Char('\r')) {
        --position;
    }
    int breaks = 0;
    while (position > 0) {
        const QChar c = text.at(position - 1);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (++breaks == lines) {
                return position;
            }
            if (c == QLatin1Char('\n') && position > 1 &&
                text.at(position - 2) == QLatin1Char('\r')) {
                --position;
            }
        }
        --position;
    }
    return 0;
}

// The program's lines are not the operator's edits: undo never takes them back, and without
// undo records the text box lets go of the text of the lines it drops.
class UndoPaused {
public:
    explicit UndoPaused(QTextDocument* document)
        : document_(document), wasEnabled_(document->isUndoRedoEnabled()) {
        document_->setUndoRedoEnabled(false);
    }
    ~UndoPaused() { document_->setUndoRedoEnabled(wasEnabled_); }
    UndoPaused(const UndoPaused&) = delete;
    UndoPaused& operator=(const UndoPaused&) = delete;

private:
    QTextDocument* document_;
    bool wasEnabled_;
};

}  // namespace

MonitorTextBinder::MonitorTextBinder(MonitorText& monitor, QPlainTextEdit& view, QObject* parent)
    : QObject(parent), monitor_(monitor), view_(&view) {
    showReplaced();
    connect(&monitor, &MonitorText::appended, this, &MonitorTextBinder::appended);
    connect(&monitor, &MonitorText::cleared, this, &MonitorTextBinder::showCleared);
    connect(&monitor, &MonitorText::replaced, this, &MonitorTextBinder::showReplaced);
    connect(view.document(), &QTextDocument::contentsChange, this, &MonitorTextBinder::takeEdit);
}

QString MonitorTextBinder::forDisplay(const QString& logText) {
    QString text = logText;
    if (carriageReturnHeld_) {
        text.prepend(QLatin1Char('\r'));
        carriageReturnHeld_ = false;
    }
    // A CR at the very end may be the first half of a CR LF still to come.
    if (text.endsWith(QLatin1Char('\r'))) {
        carriageReturnHeld_ = true;
        text.chop(1);
    }
    text.replace(kCrLf, QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void MonitorTextBinder::holdInputIn(PaintOnlyKeepAlive& keepAlive) {
    keepAlive_ = &keepAlive;
}

void MonitorTextBinder::appended(const QString& more) {
    if (!keepAlive_ || taking_) {
        showAppended(more);
        return;
    }
    if (pending_.isEmpty()) {
        keepAlive_->showAfterHandler(this, [this] { showPending(); });
    }
    pending_ += more;
}

void MonitorTextBinder::showPending() {
    showAppended(std::exchange(pending_, QString()));
}

void MonitorTextBinder::showAppended(const QString& more) {
    if (taking_ || view_.isNull()) {
        return;
    }
    const QString text = forDisplay(more);
    if (text.isEmpty()) {
        return;
    }
    QScopedValueRollback guard(showing_, true);
    QScrollBar* bar = view_->verticalScrollBar();
    const bool followEnd = scrollPending_ || bar->value() >= bar->maximum();
    const UndoPaused undoPaused(view_->document());
    QTextCursor cursor(view_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    dropOldestLines(followEnd);
    if (followEnd && !scrollPending_) {
        // Scrolling once for a burst of appends is enough; it happens before the next paint.
        scrollPending_ = true;
        QMetaObject::invokeMethod(this, &MonitorTextBinder::scrollToEnd, Qt::QueuedConnection);
    }
}

void MonitorTextBinder::scrollToEnd() {
    scrollPending_ = false;
    if (!view_.isNull()) {
        view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
    }
}

void MonitorTextBinder::showCleared() {
    if (taking_ || view_.isNull()) {
        return;
    }
    QScopedValueRollback guard(showing_, true);
    carriageReturnHeld_ = false;
    pending_.clear();
    shownFrom_ = 0;
    view_->clear();
}

void MonitorTextBinder::dropOldestLines(bool followingEnd) {
    QTextDocument* document = view_->document();
    const int excess = document->blockCount() - kShownLines;
    // While the operator reads further up, the lines stay, up to as many again.
    if (excess < (followingEnd ? kDropBatch : kShownLines)) {
        return;
    }
    qsizetype logDropped = 0;
    QTextBlock block = document->firstBlock();
    for (int i = 0; i < excess && block.isValid(); ++i, block = block.next()) {
        const QString line = block.text();
        // A line separator the operator typed (Shift+Enter) went into the log as CR LF.
        logDropped += line.size() + line.count(QChar::LineSeparator);
        logDropped += monitor_.mid(shownFrom_ + logDropped, 2) == kCrLf ? 2 : 1;
    }
    QTextCursor cursor(document);
    cursor.setPosition(block.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    shownFrom_ += logDropped;
}

void MonitorTextBinder::showReplaced() {
    if (taking_ || view_.isNull()) {
        return;
    }
    QScopedValueRollback guard(showing_, true);
    carriageReturnHeld_ = false;
    // The whole log is shown again, whatever was still to come of it.
    pending_.clear();
    const QString text = monitor_.text();
    shownFrom_ = newestLinesStart(text, kShownLines);
    view_->setPlainText(forDisplay(text.mid(shownFrom_)));
}

void MonitorTextBinder::takeEdit(int position, int removed, int added) {
    if (showing_ || view_.isNull()) {
        return;
    }
    QTextDocument* document = view_->document();
    // The edit is of the log as the box shows it: without the lines still to come.
    const qsizetype logSize = monitor_.size() - pending_.size();
    const int shownLength = document->characterCount() - 1;
    // Each line break on screen stands for CR LF in the log; anything else (a held CR, a line
    // separator typed with Shift+Enter) breaks that match, and the whole text is taken instead.
    const int lineBreaks = document->blockCount() - 1;
    if (carriageReturnHeld_ || position + added > shownLength) {
        takeWholeText();
        return;
    }
    const qsizetype logPosition =
        shownFrom_ + position + document->findBlock(position).blockNumber();
    qsizetype logRemoved = 0;
    for (int shown = 0; shown < removed && logPosition + logRemoved < logSize; ++shown) {
        logRemoved += monitor_.mid(logPosition + logRemoved, 2) == kCrLf ? 2 : 1;
    }
    QTextCursor cursor(document);
    cursor.setPosition(position);
    cursor.setPosition(position + added, QTextCursor::KeepAnchor);
    QString inserted = cursor.selectedText();
    inserted.replace(QChar::ParagraphSeparator, kCrLf);
    inserted.replace(QChar::LineSeparator, kCrLf);

    if (logPosition > logSize ||
        logSize - logRemoved + inserted.size() != shownFrom_ + shownLength + lineBreaks) {
        takeWholeText();
        return;
    }
    QScopedValueRollback guard(taking_, true);
    monitor_.replace(logPosition, logRemoved, inserted);
}

void MonitorTextBinder::takeWholeText() {
    QString text = view_->toPlainText();
    text.replace(QLatin1Char('\n'), kCrLf);
    carriageReturnHeld_ = false;
    QScopedValueRollback guard(taking_, true);
    // The lines above the text box's first stay as they are, and so do those still to come.
    monitor_.setText(monitor_.mid(0, shownFrom_) + text + pending_);
}

}  // namespace k7
