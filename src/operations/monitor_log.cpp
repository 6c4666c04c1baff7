/*
 * Clears the monitor text or saves it to a file the operator picks. Saving asks for the file,
 * shows the chosen name and path, then takes the text, puts its blanks and line ends in order and
 * writes it as UTF-8. Success is silent; a failed write is told in a box.
 */
#include "operations/monitor_log.h"

#include "platform/whole_file.h"

#include "link/monitor_text.h"
#include "platform/prompts.h"

#include <algorithm>

namespace k7 {

namespace {

// What the save dialog returned, up to its first zero character.
QString upToFirstZero(const QString& text) {
    // Without a zero character indexOf gives -1 and the text is kept whole; a zero in first place
    // leaves an empty text.
    const qsizetype zero = text.indexOf(QChar(0));
    return zero < 0 ? text : text.left(zero);
}

}  // namespace

void MonitorLog::ClearSDTDText_Click() {
    context_.monitor.clear();
}

// For example, two spaces, "a", LF, "b", CR LF and a space become "a", CR LF, "b", CR LF. Trimming
// stops at the first character that is not a space, so blanks before a final line end stay. A text
// of spaces alone gives an empty file.
QByteArray MonitorLog::savedFileContent(const QString& log) {
    qsizetype begin = 0;
    qsizetype end = log.size();
    while (begin < end && log.at(begin) == QLatin1Char(' ')) {
        ++begin;
    }
    while (end > begin && log.at(end - 1) == QLatin1Char(' ')) {
        --end;
    }
    const QStringView kept = QStringView(log).mid(begin, end - begin);
    auto bareLineFeed = [&kept](qsizetype i) {
        // An LF in first place has nothing before it and counts as bare; testing i first keeps the
        // index from going below zero.
        return kept[i] == QLatin1Char('\n') && (i == 0 || kept[i - 1] != QLatin1Char('\r'));
    };
    qsizetype bare = 0;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        bare += bareLineFeed(i) ? 1 : 0;
    }
    if (bare == 0) {
        return kept.toUtf8();
    }
    // A line the operator typed may end in a bare LF; the file has CR LF throughout.
    QString text;
    // Each bare LF grows the text by exactly one CR, so the counted size is enough.
    text.reserve(kept.size() + bare);
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (bareLineFeed(i)) {
            text += QLatin1Char('\r');
        }
        text += kept[i];
    }
    return text.toUtf8();
}

void MonitorLog::SaveSDTDText_Click() {
    Prompts& prompts = context_.prompts;
    const QString saveAs = QStringLiteral("Save As...");

    SaveFileRequest request;
    request.title = saveAs;
    request.filterName = QStringLiteral("Text Files");
    request.filterPattern = QStringLiteral("*.TXT");
    request.defaultExtension = QStringLiteral("TXT");
    request.initialFolder = services_.environmentVariable(QStringLiteral("winDir"));
    request.confirmReplace = true;

    const std::optional<SaveFileChoice> choice = prompts.askSaveFile(request);
    if (!choice) {
        // A cancelled dialog ends the save with no message and no file written.
        return;
    }
    const QString fileName = upToFirstZero(choice->fileName);
    const QString fullPath = upToFirstZero(choice->fullPath);
    prompts.showMessage(QStringLiteral("File Name Is ") + fileName +
                            QStringLiteral("\r\nFull path and file Is ") + fullPath,
                        saveAs, PromptIcon::None);

    // Taken only now: timer steps may have added lines while the boxes were open.
    const QByteArray content = savedFileContent(context_.monitor.text());

    if (const std::optional<FileWriteFailure> failure = writeWholeFile(fullPath, content)) {
        prompts.showMessage(
            QStringLiteral("Error: %1 %2").arg(failure->number).arg(failure->reason),
            QStringLiteral("mnuFileSaveAsDialog_Click"), PromptIcon::Exclamation);
    }
}

}  // namespace k7
