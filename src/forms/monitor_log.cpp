#include "forms/monitor_log.h"

#include "link/monitor_text.h"
#include "platform/prompts.h"

#include <QSaveFile>

#include <algorithm>

namespace k7 {

namespace {

// What the save dialog returned, up to its first zero character.
QString upToFirstZero(const QString& text) {
    const qsizetype zero = text.indexOf(QChar(0));
    return zero < 0 ? text : text.left(zero);
}

}  // namespace

void MonitorLog::ClearSDTDText_Click() {
    context_.monitor.clear();
}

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

std::optional<FileWriteFailure> writeWholeFile(const QString& path, const QByteArray& content) {
    // Unbuffered, because a buffered write cut short while flushing (a full disk) would not be
    // noticed and the short file would replace the old one.
    QSaveFile file(path);
    // A folder that takes no new files cannot hold the temporary file; an existing file there
    // that may be written is then written in place, as a plain writer would. Only that case
    // falls back: a failed write in place leaves the file cut short.
    file.setDirectWriteFallback(true);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    qint64 done = 0;
    while (written && done < content.size()) {
        const qint64 more = file.write(content.constData() + done, content.size() - done);
        written = more > 0;
        done += std::max<qint64>(more, 0);
    }
    if (written) {
        written = file.commit();
    }
    if (written) {
        return std::nullopt;
    }
    FileWriteFailure failure{static_cast<int>(file.error()), file.errorString()};
    file.cancelWriting();
    return failure;
}

}  // namespace k7
