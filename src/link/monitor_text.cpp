#include "link/monitor_text.h"

namespace k7 {

void MonitorText::append(const QString& more) {
    if (more.isEmpty()) {
        return;
    }
    text_ += more;
    emit appended(more);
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

}  // namespace k7
