#include "link/monitor_text.h"

#include "platform/clock.h"

#include <QTime>

#include <algorithm>

namespace k7 {

namespace {

bool fitsLatin1(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xff; });
}

}  // namespace

QString MonitorText::text() const {
    return wide_ ? wideText_ : QString::fromLatin1(narrowMid(0, narrowSize_));
}

QString MonitorText::mid(qsizetype position, qsizetype length) const {
    if (wide_) {
        return wideText_.mid(position, length);
    }
    return QString::fromLatin1(narrowMid(position, length));
}

QByteArray MonitorText::narrowMid(qsizetype position, qsizetype length) const {
    position = std::clamp<qsizetype>(position, 0, narrowSize_);
    length = std::clamp<qsizetype>(length, 0, narrowSize_ - position);
    QByteArray bytes;
    bytes.reserve(length);
    while (length > 0) {
        const QByteArray& block = narrowBlocks_[static_cast<size_t>(position / kBlockSize)];
        const qsizetype offset = position % kBlockSize;
        const qsizetype take = std::min(length, block.size() - offset);
        bytes.append(block.constData() + offset, take);
        position += take;
        length -= take;
    }
    return bytes;
}

void MonitorText::appendNarrow(const QByteArray& bytes) {
    qsizetype from = 0;
    while (from < bytes.size()) {
        if (narrowBlocks_.empty() || narrowBlocks_.back().size() == kBlockSize) {
            // Reserved, not written: only the pages filled count in the process's memory.
            narrowBlocks_.emplace_back().reserve(kBlockSize);
        }
        QByteArray& last = narrowBlocks_.back();
        const qsizetype take = std::min(kBlockSize - last.size(), bytes.size() - from);
        last.append(bytes.constData() + from, take);
        from += take;
    }
    narrowSize_ += bytes.size();
}

void MonitorText::widen() {
    wideText_ = QString::fromLatin1(narrowMid(0, narrowSize_));
    narrowBlocks_.clear();
    narrowSize_ = 0;
    wide_ = true;
}

QChar MonitorText::lastCharacter() const {
    const QString last = mid(size() - 1, 1);
    return last.isEmpty() ? QChar() : last.front();
}

bool MonitorText::endsWithLineEnd() const {
    return mid(size() - 2, 2) == QLatin1String("\r\n");
}

void MonitorText::keep(const QString& text) {
    if (!wide_ && fitsLatin1(text)) {
        appendNarrow(text.toLatin1());
        return;
    }
    if (!wide_) {
        widen();
    }
    wideText_ += text;
}

void MonitorText::append(const QString& more) {
    if (more.isEmpty()) {
        return;
    }
    if (timeStamps_ && clock_ != nullptr) {
        const QString withTimes = stamped(more);
        keep(withTimes);
        emit appended(withTimes);
        return;
    }
    keep(more);
    emit appended(more);
}

QString MonitorText::stamped(const QString& more) const {
    const QString stamp =
        clock_->wallClock().time().toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char(' ');
    QString result;
    result.reserve(more.size() + stamp.size());
    // A line starts at the very beginning of the log and after each CR LF, which may have been
    // split over two appends.
    QChar before = lastCharacter();
    bool lineStart = size() == 0 || endsWithLineEnd();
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
    if (size() == 0) {
        return;
    }
    narrowBlocks_.clear();
    narrowSize_ = 0;
    wideText_ = QString();
    wide_ = false;
    emit cleared();
}

void MonitorText::setText(const QString& text) {
    narrowBlocks_.clear();
    narrowSize_ = 0;
    wide_ = !fitsLatin1(text);
    wideText_ = wide_ ? text : QString();
    if (!wide_) {
        appendNarrow(text.toLatin1());
    }
    emit replaced();
}

void MonitorText::replace(qsizetype position, qsizetype removed, const QString& inserted) {
    position = std::clamp<qsizetype>(position, 0, size());
    removed = std::clamp<qsizetype>(removed, 0, size() - position);
    if (!wide_ && fitsLatin1(inserted)) {
        // Only the blocks from the edit on are written anew: the operator edits what the text
        // box shows, the newest lines, so a keystroke never copies the whole log.
        const qsizetype kept = position / kBlockSize * kBlockSize;
        QByteArray tail = narrowMid(kept, narrowSize_ - kept);
        tail.replace(position - kept, removed, inserted.toLatin1());
        narrowBlocks_.resize(static_cast<size_t>(kept / kBlockSize));
        narrowSize_ = kept;
        appendNarrow(tail);
    } else {
        if (!wide_) {
            widen();
        }
        wideText_.replace(position, removed, inserted);
    }
    emit replaced();
}

void MonitorText::setTimeStamps(bool on) {
    if (timeStamps_ == on) {
        return;
    }
    timeStamps_ = on;
    emit timeStampsChanged(on);
}

}  // namespace k7
