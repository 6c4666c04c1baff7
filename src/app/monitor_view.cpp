#include "app/monitor_view.h"

#include "link/monitor_text.h"

#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace k7 {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

}  // namespace

MonitorTextBinder::MonitorTextBinder(MonitorText& monitor, QPlainTextEdit& view, QObject* parent)
    : QObject(parent), monitor_(monitor), view_(&view) {
    showReplaced(monitor.text());
    connect(&monitor, &MonitorText::appended, this, &MonitorTextBinder::showAppended);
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
    QTextCursor cursor(view_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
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
    view_->clear();
}

void MonitorTextBinder::showReplaced(const QString& text) {
    if (taking_ || view_.isNull()) {
        return;
    }
    QScopedValueRollback guard(showing_, true);
    carriageReturnHeld_ = false;
    view_->setPlainText(forDisplay(text));
}

void MonitorTextBinder::takeEdit(int position, int removed, int added) {
    if (showing_ || view_.isNull()) {
        return;
    }
    QTextDocument* document = view_->document();
    const QString& log = monitor_.text();
    const int shownLength = document->characterCount() - 1;
    // Each line break on screen stands for CR LF in the log; anything else (a held CR, a line
    // separator typed with Shift+Enter) breaks that match, and the whole text is taken instead.
    const int lineBreaks = document->blockCount() - 1;
    if (carriageReturnHeld_ || position + added > shownLength) {
        takeWholeText();
        return;
    }
    const int logPosition = position + document->findBlock(position).blockNumber();
    int logRemoved = 0;
    for (int shown = 0; shown < removed && logPosition + logRemoved < log.size(); ++shown) {
        logRemoved += log.mid(logPosition + logRemoved, 2) == kCrLf ? 2 : 1;
    }
    QTextCursor cursor(document);
    cursor.setPosition(position);
    cursor.setPosition(position + added, QTextCursor::KeepAnchor);
    QString inserted = cursor.selectedText();
    inserted.replace(QChar::ParagraphSeparator, kCrLf);
    inserted.replace(QChar::LineSeparator, kCrLf);

    QString updated = log;
    updated.replace(logPosition, logRemoved, inserted);
    if (updated.size() != shownLength + lineBreaks) {
        takeWholeText();
        return;
    }
    QScopedValueRollback guard(taking_, true);
    monitor_.setText(updated);
}

void MonitorTextBinder::takeWholeText() {
    QString text = view_->toPlainText();
    text.replace(QLatin1Char('\n'), kCrLf);
    carriageReturnHeld_ = false;
    QScopedValueRollback guard(taking_, true);
    monitor_.setText(text);
}

}  // namespace k7
