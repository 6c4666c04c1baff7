#include "status/junit_report.h"

#include <QSysInfo>
#include <QXmlStreamWriter>

#include <algorithm>
#include <map>
#include <vector>

namespace k7 {

namespace {

QString secondsText(Clock::Micros duration) {
    return QString::number(static_cast<double>(duration.count()) / 1e6, 'f', 3);
}

struct Cycle {
    std::vector<CycleRecord> records;  // in the order they closed; an open one last
    Clock::Micros start{0};
    Clock::Micros end{0};
};

enum class Verdict { Passed, Failed, NotFinished, NotRecorded, Skipped };

struct Case {
    int number = 0;
    QString name;
    const Cycle* cycle = nullptr;
    Verdict verdict = Verdict::Passed;
    const CycleRecord* failed = nullptr;
    Clock::Micros end{0};
};

// A line of the failure's or error's body for each record of the cycle.
QString recordLines(const Cycle& cycle) {
    QString text;
    for (const CycleRecord& record : cycle.records) {
        const QString started = record.startedAt.toString(Qt::ISODateWithMs);
        if (record.number == 0) {
            text += QStringLiteral("%1: command %2, no reply, started_at %3\n")
                        .arg(operationName(record.operation), record.command, started);
            continue;
        }
        text += QStringLiteral(
                    "%1 record %2: command %3, result %4, duration %5 s, status \"%6\", "
                    "started_at %7\n")
                    .arg(operationName(record.operation), QString::number(record.number),
                         record.command,
                         !record.outcomeSeen ? QStringLiteral("unknown")
                         : record.success    ? QStringLiteral("success")
                                             : QStringLiteral("error"),
                         secondsText(record.duration), record.status, started);
    }
    return text;
}

QString failureMessage(const CycleRecord& record, const QStringList& statusLines) {
    QString message = QStringLiteral("%1 %2 failed, status \"%3\"")
                          .arg(operationName(record.operation), record.command, record.status);
    if (!statusLines.isEmpty()) {
        message += QStringLiteral(": ") + statusLines.join(QStringLiteral("; "));
    }
    return message;
}

}  // namespace

QByteArray junitReport(const RunDescription& description, const CycleRecords& records,
                       const QHash<qint64, QStringList>& statusLinesByRecord,
                       const QString& endReason, Clock::Micros elapsed, bool passed,
                       qint64 unwrittenRecord) {
    // A cycle may have been tried more than once (it failed, or the run was cut short in it, and
    // a run that went on tried it again): each try is a case of its own, in the order they ran.
    std::vector<std::pair<int, Cycle>> cycles;
    std::map<int, size_t> latestTry;
    const auto take = [&cycles, &latestTry](const CycleRecord& record, Clock::Micros end) {
        auto found = latestTry.find(record.cycle);
        bool anotherTry = false;
        if (found != latestTry.end() && record.operation == CardOperation::Dispense) {
            for (const CycleRecord& earlier : cycles[found->second].second.records) {
                anotherTry = anotherTry || earlier.operation == CardOperation::Dispense;
            }
        }
        if (found == latestTry.end() || anotherTry) {
            cycles.emplace_back(record.cycle, Cycle{});
            latestTry[record.cycle] = cycles.size() - 1;
            found = latestTry.find(record.cycle);
        }
        Cycle& cycle = cycles[found->second].second;
        const bool first = cycle.records.empty();
        cycle.start = first ? record.acceptedAt : std::min(cycle.start, record.acceptedAt);
        cycle.end = first ? end : std::max(cycle.end, end);
        cycle.records.push_back(record);
    };
    for (qsizetype i = 0; i < records.size(); ++i) {
        const CycleRecord& record = records.at(i);
        if (record.test == description.test && record.cycle > 0 && record.marker.isEmpty()) {
            take(record, record.acceptedAt + record.duration);
        }
    }
    for (const CardOperation operation : {CardOperation::Dispense, CardOperation::Capture}) {
        const std::optional<CycleRecord>& open = records.openRecord(operation);
        if (open && open->test == description.test && open->cycle > 0) {
            take(*open, open->acceptedAt);
        }
    }
    std::map<int, int> tries;
    for (const auto& [number, cycle] : cycles) {
        ++tries[number];
    }

    const CardOperation completing =
        description.mode == QLatin1String("out") ? CardOperation::Dispense : CardOperation::Capture;
    std::vector<Case> cases;
    cases.reserve(cycles.size());
    int failures = 0;
    int errors = 0;
    Clock::Micros casesTime{0};
    std::map<int, int> triesNamed;
    for (const auto& [number, cycle] : cycles) {
        const int attempt = ++triesNamed[number];
        const QString name = attempt < tries[number]
                                 ? QStringLiteral("cycle %1 (attempt %2)").arg(number).arg(attempt)
                                 : QStringLiteral("cycle %1").arg(number);
        Case shown{number, name, &cycle, Verdict::NotFinished, nullptr, cycle.end};
        for (const CycleRecord& record : cycle.records) {
            if (record.number != 0 && !record.success && record.outcomeSeen) {
                shown.verdict = Verdict::Failed;
                shown.failed = &record;
                break;
            }
            if (record.number != 0 && record.success && record.operation == completing) {
                shown.verdict = Verdict::Passed;
            }
        }
        for (const CycleRecord& record : cycle.records) {
            if (unwrittenRecord > 0 && record.number >= unwrittenRecord) {
                shown.verdict = Verdict::NotRecorded;
                shown.failed = &record;
            }
        }
        if (attempt < tries[number] && shown.verdict != Verdict::Failed) {
            // A try cut short (a kill, a device that went away) that ran again later: the
            // cycle is counted once, by its later try.
            continue;
        }
        failures += shown.verdict == Verdict::Failed ? 1 : 0;
        errors +=
            shown.verdict == Verdict::NotFinished || shown.verdict == Verdict::NotRecorded ? 1 : 0;
        cases.push_back(shown);
    }
    // A cycle the run ended in lasted until the run ended, as far as anyone can tell.
    const Clock::Micros runEnd = records.testStartedAt() + elapsed;
    Cycle notReached;
    if (!passed && failures == 0 && errors == 0) {
        notReached.start = runEnd;
        notReached.end = runEnd;
        const int next = tries.empty() ? 1 : tries.rbegin()->first + 1;
        cases.push_back(Case{next, QStringLiteral("cycle %1").arg(next), &notReached,
                             Verdict::NotFinished, nullptr, runEnd});
        ++errors;
    }
    for (Case& shown : cases) {
        if (shown.verdict == Verdict::NotFinished && description.test == records.latestTest()) {
            shown.end = std::max(shown.end, runEnd);
        }
        casesTime += shown.end - shown.cycle->start;
    }
    // The cycles the run never got to, so that the report counts all it was asked for.
    int skipped = 0;
    if (!passed) {
        int highest = 0;
        for (const Case& shown : cases) {
            highest = std::max(highest, shown.number);
        }
        for (int next = highest + 1; next <= description.quantity; ++next) {
            cases.push_back(Case{next, QStringLiteral("cycle %1").arg(next), &notReached,
                                 Verdict::Skipped, nullptr, notReached.start});
            ++skipped;
        }
    }
    // The run took at least as long as its cycles did, whatever clock the caller measured it on.
    const QString runTime = secondsText(std::max(elapsed, casesTime));
    const QString tests = QString::number(cases.size());
    const QString suiteName =
        QStringLiteral("k7 endurance %1 %2").arg(description.port, description.mode);
    const QString className =
        QStringLiteral("k7.endurance.%1.%2").arg(description.port, description.mode);

    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("testsuites"));
    writer.writeAttribute(QStringLiteral("name"), suiteName);
    writer.writeAttribute(QStringLiteral("tests"), tests);
    writer.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    writer.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    writer.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    writer.writeAttribute(QStringLiteral("time"), runTime);

    writer.writeStartElement(QStringLiteral("testsuite"));
    writer.writeAttribute(QStringLiteral("name"), suiteName);
    writer.writeAttribute(QStringLiteral("tests"), tests);
    writer.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    writer.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    writer.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    writer.writeAttribute(QStringLiteral("time"), runTime);
    if (description.startedAt.isValid()) {
        writer.writeAttribute(QStringLiteral("timestamp"),
                              description.startedAt.toString(Qt::ISODate));
    }
    writer.writeAttribute(QStringLiteral("hostname"), QSysInfo::machineHostName());

    writer.writeStartElement(QStringLiteral("properties"));
    const std::pair<QString, QString> properties[] = {
        {QStringLiteral("port"), description.port},
        {QStringLiteral("device"), description.device},
        {QStringLiteral("mode"), description.mode},
        {QStringLiteral("quantity"), QString::number(description.quantity)},
        {QStringLiteral("reconnects"), QString::number(description.reconnects)},
        {QStringLiteral("seconds_without_device"),
         QString::number(description.secondsWithoutDevice, 'f', 1)},
    };
    for (const auto& [name, value] : properties) {
        writer.writeStartElement(QStringLiteral("property"));
        writer.writeAttribute(QStringLiteral("name"), name);
        writer.writeAttribute(QStringLiteral("value"), value);
        writer.writeEndElement();
    }
    writer.writeEndElement();

    for (const Case& shown : cases) {
        writer.writeStartElement(QStringLiteral("testcase"));
        writer.writeAttribute(QStringLiteral("name"), shown.name);
        writer.writeAttribute(QStringLiteral("classname"), className);
        writer.writeAttribute(QStringLiteral("time"), secondsText(shown.end - shown.cycle->start));
        if (shown.verdict == Verdict::Failed) {
            writer.writeStartElement(QStringLiteral("failure"));
            writer.writeAttribute(
                QStringLiteral("message"),
                failureMessage(*shown.failed, statusLinesByRecord.value(shown.failed->number)));
            writer.writeAttribute(QStringLiteral("type"), operationName(shown.failed->operation) +
                                                              QStringLiteral(" error"));
            writer.writeCharacters(recordLines(*shown.cycle));
            writer.writeEndElement();
        } else if (shown.verdict == Verdict::NotRecorded) {
            writer.writeStartElement(QStringLiteral("error"));
            writer.writeAttribute(QStringLiteral("message"),
                                  QStringLiteral("not in the cycle table: ") + endReason);
            writer.writeAttribute(QStringLiteral("type"), QStringLiteral("not recorded"));
            writer.writeCharacters(recordLines(*shown.cycle));
            writer.writeEndElement();
        } else if (shown.verdict == Verdict::Skipped) {
            writer.writeStartElement(QStringLiteral("skipped"));
            writer.writeAttribute(QStringLiteral("message"),
                                  QStringLiteral("not run: ") + endReason);
            writer.writeEndElement();
        } else if (shown.verdict == Verdict::NotFinished) {
            writer.writeStartElement(QStringLiteral("error"));
            writer.writeAttribute(QStringLiteral("message"),
                                  QStringLiteral("not finished: ") + endReason);
            writer.writeAttribute(QStringLiteral("type"), QStringLiteral("not finished"));
            writer.writeCharacters(recordLines(*shown.cycle));
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }

    writer.writeTextElement(QStringLiteral("system-out"), endReason);
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

}  // namespace k7
