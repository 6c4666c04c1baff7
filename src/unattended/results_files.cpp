#include "unattended/results_files.h"

#include "status/cycle_records.h"
#include "unattended/endurance_text.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace k7 {

namespace {

// Enough to tell what a file is; a metrics file of this console is a few kilobytes.
constexpr qint64 kLookedAt = 1 << 20;

// The root element of an XML document and its name attribute; empty when it is not XML.
std::pair<QString, QString> rootOf(const QByteArray& bytes) {
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            return {reader.name().toString(),
                    reader.attributes().value(QStringLiteral("name")).toString()};
        }
    }
    return {};
}

bool isOurJUnit(const QByteArray& bytes) {
    const auto [root, name] = rootOf(bytes);
    return root == QLatin1String("testsuites") && name.startsWith(QLatin1String("k7 endurance "));
}

bool isOurMetrics(const QByteArray& bytes) {
    bool any = false;
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        if (!line.startsWith("k7_endurance_") && !line.startsWith("# HELP k7_endurance_") &&
            !line.startsWith("# TYPE k7_endurance_")) {
            return false;
        }
        any = true;
    }
    return any;
}

bool isOurChart(const QByteArray& bytes) {
    // The chart says who drew it: a PNG in a text chunk, an SVG in its description.
    if (bytes.startsWith("\x89PNG\r\n\x1A\n")) {
        return bytes.contains(QByteArrayLiteral("Software\0k7console"));
    }
    return rootOf(bytes).first == QLatin1String("svg") &&
           bytes.contains("<desc>k7console Cycles chart</desc>");
}

}  // namespace

QString resultKindName(ResultKind kind) {
    switch (kind) {
        case ResultKind::JUnit:
            return QStringLiteral("a JUnit report");
        case ResultKind::Metrics:
            return QStringLiteral("a metrics file");
        case ResultKind::Chart:
            break;
    }
    return QStringLiteral("a chart");
}

std::optional<QString> notAnEarlierResult(ResultKind kind, const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.size() == 0) {
        return std::nullopt;  // nothing to lose, or refused as not a plain file elsewhere
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;  // told as a file that cannot be written
    }
    const QByteArray bytes = file.read(kLookedAt);
    const bool ours = kind == ResultKind::JUnit     ? isOurJUnit(bytes)
                      : kind == ResultKind::Metrics ? isOurMetrics(bytes)
                                                    : isOurChart(bytes);
    if (ours) {
        return std::nullopt;
    }
    // Named for what it is when it is one of this console's.
    const CycleRecords::ReadBack table = CycleRecords::fromCsv(bytes);
    if (table.problem.isEmpty()) {
        return QStringLiteral("a cycle table of %1")
            .arg(enduranceText::plural(static_cast<qint64>(table.records.size()),
                                       QStringLiteral("record"), QStringLiteral("records")));
    }
    for (const ResultKind other : {ResultKind::JUnit, ResultKind::Metrics, ResultKind::Chart}) {
        const bool isOther = other == ResultKind::JUnit     ? isOurJUnit(bytes)
                             : other == ResultKind::Metrics ? isOurMetrics(bytes)
                                                            : isOurChart(bytes);
        if (other != kind && isOther) {
            return resultKindName(other);
        }
    }
    return enduranceText::plural(info.size(), QStringLiteral("byte"), QStringLiteral("bytes")) +
           QStringLiteral(" of something else");
}

}  // namespace k7
