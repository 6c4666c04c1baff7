#include "link/monitor_text.h"

#include "platform/clock.h"

#include <QTime>

namespace k7 {

void MonitorText::append(const QString& more) {
    if (more.isEmpty()) {
        return;
    }
    if (timeStamps_ && clock_ != nullptr) {
        const QString withTimes = stamped(more);
        text_ += withTimes;
        emit appended(withTimes);
        return;
    }
    text_ += more;
    emit appended(more);
}

QString MonitorText::stamped(const QString& more) const {
    const QString stamp =
        clock_->wallClock().time().toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char(' ');
    QString result;
    result.reserve(more.size() + stamp.size());
    // A line starts at the very beginning of the log and after each CR LF, which may have been
    // split over two appends.
    QChar before = text_.isEmpty() ? QChar() : text_.back();
    bool lineStart = text_.isEmpty() || text_.endsWith(QLatin1String("\r\n"));
    for (const QChar c : more) {
        if (lineStart) {
            result += stamp;
        }
        result += c;
        lineStart = before == QLatin1Char('\r') && c == QLatin1Char('\n');
        before = c;
    }
    return result;
}

void MonitorText::clear() {
    if (text_.isEmpty()) {
        return;
    }
    text_.clear();
    emit cleared();
}

void MonitorText::setText(const QString& text) {
    text_ = text;
    emit replaced(text_);
}

void MonitorText::setTimeStamps(bool on) {
    if (timeStamps_ == on) {
        return;
    }
    timeStamps_ = on;
    emit timeStampsChanged(on);
}

}  // namespace k7
