#include "platform/whole_file.h"
#include "status/cycle_records.h"
#include "status/junit_report.h"
#include "support/doubles/virtual_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace k7;
using namespace std::chrono_literals;

namespace {

// Reads a JUnit file with the parser CI servers' plug-ins are modelled on and prints what it
// found as JSON: the suite's attributes, properties and output, and each case with its results.
// The statistics are also counted again from the cases, as the parser itself would fix them.
const char* const kReadBack = R"(
import json, sys, junitparser
xml = junitparser.JUnitXml.fromfile(sys.argv[1])
suites = []
for suite in xml:
    cases = []
    for case in suite:
        cases.append({"name": case.name, "classname": case.classname, "time": case.time,
                      "results": [{"kind": type(r).__name__, "message": r.message,
                                   "type": r.type, "text": r.text} for r in case.result]})
    written = {"tests": suite.tests, "failures": suite.failures, "errors": suite.errors,
               "time": suite.time}
    suite.update_statistics()
    suites.append({"name": suite.name, "timestamp": suite.timestamp, "hostname": suite.hostname,
                   "written": written,
                   "counted": {"tests": suite.tests, "failures": suite.failures,
                               "errors": suite.errors, "time": suite.time},
                   "properties": {p.name: p.value for p in suite.properties()},
                   "system_out": suite._elem.findtext("system-out"),
                   "cases": cases})
print(json.dumps({"tests": xml.tests, "failures": xml.failures, "errors": xml.errors,
                  "suites": suites}))
)";

// Debian's python3-junitparser belongs to the system's interpreter, whatever else is on PATH.
QString systemPython() {
    const QString python =
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    return python.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("python3")) : python;
}

// An endurance run on virtual time, cycle by cycle. Each cycle is named by what happens in it:
//   ok         dispense 1.5 s, then (capture mode) 0.5 s at the door and capture 1.2 s
//   jam        the dispense fails after 4 s with status 1300 and its Status lines
//   dispensed  the dispense succeeds; the capture never comes (capture mode)
//   open       the dispense is accepted and no reply ever closes it
struct RunBench {
    VirtualClock clock;
    CycleRecords records{clock};
    QHash<qint64, QStringList> statusLines;

    void run(const QString& mode, const QString& cycles, const QStringList& jamLines) {
        records.testStarting();
        for (const QString& cycle : cycles.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            clock.advance(200ms);
            records.accepted(CardOperation::Dispense, QStringLiteral("DC"), true);
            if (cycle == QLatin1String("open")) {
                return;
            }
            const bool jam = cycle == QLatin1String("jam");
            clock.advance(jam ? 4s : 1500ms);
            records.noteReply(jam ? QStringLiteral("1300") : QStringLiteral("0001"));
            records.closed(CardOperation::Dispense, !jam);
            if (jam) {
                if (!jamLines.isEmpty()) {
                    statusLines.insert(records.at(records.size() - 1).number, jamLines);
                }
                continue;
            }
            if (mode == QLatin1String("out") || cycle == QLatin1String("dispensed")) {
                continue;
            }
            clock.advance(500ms);
            records.accepted(CardOperation::Capture, QStringLiteral("CP"), true);
            clock.advance(1200ms);
            records.noteReply(QStringLiteral("0000"));
            records.closed(CardOperation::Capture, true);
        }
    }
};

QJsonObject readBack(const QString& path) {
    QProcess python;
    python.start(systemPython(), {QStringLiteral("-c"), QLatin1String(kReadBack), path});
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        qWarning().noquote() << "python3 with junitparser:" << python.errorString()
                             << python.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

}  // namespace

class JunitReportTest : public QObject {
    Q_OBJECT
private slots:
    void readByTheParser_data();
    void readByTheParser();
    void theCyclesNeverRunAreSkipped();
};

void JunitReportTest::readByTheParser_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("cycles");
    QTest::addColumn<QStringList>("jamLines");
    QTest::addColumn<QString>("endReason");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("errors");
    QTest::addColumn<double>("firstCycleSeconds");
    // A cycle the run ended in lasts until the run's end, 25 s after the test started.
    QTest::addColumn<double>("lastCycleSeconds");

    const QStringList jamLines = {QStringLiteral("Card jammed in the transport"),
                                  QStringLiteral("Stacker nearly empty")};
    const QString stalled = QStringLiteral("stalled: nothing counted for 60 s");
    QTest::newRow("capture mode, all done")
        << "capture"
        << "ok ok ok" << QStringList() << "all 3 cycles done" << 0 << 0 << 3.2 << 3.2;
    QTest::newRow("capture mode, a jam, stalled in a dispense")
        << "capture"
        << "ok ok jam ok open" << jamLines << stalled << 1 << 1 << 3.2 << 10.4;
    QTest::newRow("capture mode, stopped before the capture")
        << "capture"
        << "ok jam dispensed" << jamLines << "interrupted" << 1 << 1 << 3.2 << 17.2;
    QTest::newRow("out mode, a jam, stalled in a dispense")
        << "out"
        << "ok jam ok open" << jamLines << stalled << 1 << 1 << 1.5 << 17.2;
    QTest::newRow("a jam without Status lines")
        << "capture"
        << "ok jam" << QStringList() << "stopped on error" << 1 << 0 << 3.2 << 4.0;
    QTest::newRow("characters XML must escape")
        << "capture"
        << "jam open" << QStringList{QStringLiteral("Door <open> & \"blocked\" ]]>")}
        << "stalled: <no reply> & 'gone'" << 1 << 1 << 4.0 << 20.6;
}

void JunitReportTest::readByTheParser() {
    QFETCH(QString, mode);
    QFETCH(QString, cycles);
    QFETCH(QStringList, jamLines);
    QFETCH(QString, endReason);
    QFETCH(int, failures);
    QFETCH(int, errors);
    QFETCH(double, firstCycleSeconds);
    QFETCH(double, lastCycleSeconds);

    RunBench bench;
    const QDateTime startedAt = bench.clock.wallClock();
    bench.run(mode, cycles, jamLines);
    const RunDescription description{QStringLiteral("COM1"),
                                     QStringLiteral("/dev/ttyUSB0"),
                                     mode,
                                     35,
                                     bench.records.latestTest(),
                                     startedAt};
    const QByteArray xml =
        junitReport(description, bench.records, bench.statusLines, endReason, 25s);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("endurance.xml"));
    QVERIFY(!writeWholeFile(path, xml).has_value());

    const QJsonObject read = readBack(path);
    QVERIFY2(!read.isEmpty(), "the parser could not read the report");
    const int cycleCount = static_cast<int>(cycles.split(QLatin1Char(' ')).size());
    QCOMPARE(read[QLatin1String("tests")].toInt(), cycleCount);
    QCOMPARE(read[QLatin1String("failures")].toInt(), failures);
    QCOMPARE(read[QLatin1String("errors")].toInt(), errors);
    const QJsonArray suites = read[QLatin1String("suites")].toArray();
    QCOMPARE(suites.size(), 1);
    const QJsonObject suite = suites.first().toObject();
    QCOMPARE(suite[QLatin1String("name")].toString(), "k7 endurance COM1 " + mode);
    QCOMPARE(suite[QLatin1String("timestamp")].toString(), startedAt.toString(Qt::ISODate));
    QVERIFY(!suite[QLatin1String("hostname")].toString().isEmpty());
    const QJsonObject written = suite[QLatin1String("written")].toObject();
    const QJsonObject counted = suite[QLatin1String("counted")].toObject();
    for (const char* figure : {"tests", "failures", "errors"}) {
        QCOMPARE(written[QLatin1String(figure)].toInt(), counted[QLatin1String(figure)].toInt());
    }
    QVERIFY(written[QLatin1String("time")].toDouble() >= 25.0);
    QVERIFY(written[QLatin1String("time")].toDouble() >= counted[QLatin1String("time")].toDouble());
    const QJsonObject properties = suite[QLatin1String("properties")].toObject();
    QCOMPARE(properties[QLatin1String("port")].toString(), "COM1");
    QCOMPARE(properties[QLatin1String("device")].toString(), "/dev/ttyUSB0");
    QCOMPARE(properties[QLatin1String("mode")].toString(), mode);
    QCOMPARE(properties[QLatin1String("quantity")].toString(), "35");
    QCOMPARE(suite[QLatin1String("system_out")].toString(), endReason);

    const QJsonArray cases = suite[QLatin1String("cases")].toArray();
    QCOMPARE(cases.size(), cycleCount);
    QCOMPARE(cases.first().toObject()[QLatin1String("time")].toDouble(), firstCycleSeconds);
    QCOMPARE(cases.last().toObject()[QLatin1String("time")].toDouble(), lastCycleSeconds);
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const QJsonObject shown = cases[i].toObject();
        QCOMPARE(shown[QLatin1String("name")].toString(), QStringLiteral("cycle %1").arg(i + 1));
        QCOMPARE(shown[QLatin1String("classname")].toString(), "k7.endurance.COM1." + mode);
        const QJsonArray results = shown[QLatin1String("results")].toArray();
        const QString happened = cycles.split(QLatin1Char(' '))[i];
        if (happened == QLatin1String("ok")) {
            QVERIFY2(results.isEmpty(), qPrintable(shown[QLatin1String("name")].toString()));
            continue;
        }
        QCOMPARE(results.size(), 1);
        const QJsonObject result = results.first().toObject();
        const QString message = result[QLatin1String("message")].toString();
        if (happened == QLatin1String("jam")) {
            QCOMPARE(result[QLatin1String("kind")].toString(), "Failure");
            QCOMPARE(result[QLatin1String("type")].toString(), "dispense error");
            QVERIFY2(message.contains(QLatin1String("1300")), qPrintable(message));
            for (const QString& line : jamLines) {
                QVERIFY2(message.contains(line), qPrintable(message));
            }
            const QString body = result[QLatin1String("text")].toString();
            QVERIFY2(body.contains(QLatin1String("DC")) && body.contains(QLatin1String("error")) &&
                         body.contains(QLatin1String("4.000 s")) &&
                         body.contains(QLatin1String("1300")) &&
                         body.contains(QLatin1String("2026-01-15T")),
                     qPrintable(body));
        } else {
            QCOMPARE(result[QLatin1String("kind")].toString(), "Error");
            QCOMPARE(message, "not finished: " + endReason);
        }
    }
}

// A run of 5 stopped in cycle 2: the report counts the 5 cycles asked for, the 3 it never got
// to skipped, so that a reader sees how much of the run is missing.
void JunitReportTest::theCyclesNeverRunAreSkipped() {
    RunBench bench;
    bench.run(QStringLiteral("capture"), QStringLiteral("ok dispensed"), {});
    const RunDescription description{QStringLiteral("COM1"),     QStringLiteral("/dev/ttyUSB0"),
                                     QStringLiteral("capture"),  5,
                                     bench.records.latestTest(), bench.clock.wallClock()};
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("endurance.xml"));
    QVERIFY(!writeWholeFile(path, junitReport(description, bench.records, bench.statusLines,
                                              QStringLiteral("interrupted by Ctrl-C"), 25s, false))
                 .has_value());
    const QJsonObject read = readBack(path);
    QCOMPARE(read[QLatin1String("tests")].toInt(), 5);
    QCOMPARE(read[QLatin1String("errors")].toInt(), 1);
    const QJsonArray cases = read[QLatin1String("suites")]
                                 .toArray()
                                 .first()
                                 .toObject()[QLatin1String("cases")]
                                 .toArray();
    QStringList kinds;
    for (const QJsonValue& shown : cases) {
        const QJsonArray results = shown.toObject()[QLatin1String("results")].toArray();
        kinds << shown.toObject()[QLatin1String("name")].toString() + QLatin1Char(' ') +
                     (results.isEmpty()
                          ? QStringLiteral("passed")
                          : results.first().toObject()[QLatin1String("kind")].toString());
    }
    QCOMPARE(kinds, (QStringList{"cycle 1 passed", "cycle 2 Error", "cycle 3 Skipped",
                                 "cycle 4 Skipped", "cycle 5 Skipped"}));
}

QTEST_GUILESS_MAIN(JunitReportTest)
#include "tst_junit_report.moc"
