#include "console/console_read_model.h"
#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "status/cycle_records.h"
#include "status/test_progress.h"
#include "support/simulated_console.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace k7;
using namespace k7::testing;
using namespace std::chrono_literals;

namespace fm = k7::FakamainControls;

class CycleRecordsTest : public QObject {
    Q_OBJECT
private slots:
    void csvBytesOfASmallTable();
    void tableReadBackAndGoneOnWith();
    void unknownOutcomesAndMarkersReadBack();
    void reSavedTablesReadBack_data();
    void reSavedTablesReadBack();
    void tablesThatAreNotOurs_data();
    void tablesThatAreNotOurs();
    void pythonReadsATableGoneOnWithInOtherLineEnds();
    void csvField_data();
    void csvField();
    void keepsTheLatestRecordsOnly();
    void commandsAndOutcomesThatDoNotPair();
    void median_data();
    void median();
    void manualCommandsAndAnAutomaticTestThroughTheConsole();
    void aJamClosesTheDispenseAsAnError();
    void progressText_data();
    void progressText();
    void progressOfARunningTest_data();
    void progressOfARunningTest();
    void readModelTellsWhenATestStartsAndEnds();
    void readModelHandsOnEachRecordAndTheTestsEnd_data();
    void readModelHandsOnEachRecordAndTheTestsEnd();
};

namespace {

struct TableBench {
    VirtualClock clock;
    CycleRecords records{clock};

    void operation(CardOperation operation, const QString& command, bool inTest,
                   Clock::Micros takes, bool success, const QString& reply) {
        records.accepted(operation, command, inTest);
        clock.advance(takes);
        records.noteReply(reply);
        records.closed(operation, success);
    }
};

// A small table as this console writes it: a manual capture, a cycle whose capture failed with
// a reply that holds a quote, a comma and a character beyond ASCII, and a marker row.
const QByteArray kSmallTable =
    "record,test,cycle,operation,command,result,started_s,duration_ms,status,started_at\r\n"
    "1,,,capture,CP,success,0.250,1000.000,0000,2026-01-15T10:00:00.250+01:00\r\n"
    "2,1,1,dispense,DC,success,1.250,1500.000,0001,2026-01-15T10:00:01.250+01:00\r\n"
    "3,1,1,capture,CP,error,2.750,999.000,\"0\"\"1,\xC3\xA9\",2026-01-15T10:00:02.750+01:00\r\n"
    "4,1,1,recovery,,,3.750,0.000,,2026-01-15T10:00:03.750+01:00\r\n";

// Its records, one line each, as they read back whichever program saved the table last.
const QStringList kSmallTableRecords = {
    "1 test 0 cycle 0 capture CP success at 250000 us for 1000000 us status 0000 "
    "2026-01-15T10:00:00.250+01:00",
    "2 test 1 cycle 1 dispense DC success at 1250000 us for 1500000 us status 0001 "
    "2026-01-15T10:00:01.250+01:00",
    "3 test 1 cycle 1 capture CP error at 2750000 us for 999000 us status 0\"1,\u00e9 "
    "2026-01-15T10:00:02.750+01:00",
    "4 test 1 cycle 1 recovery  none at 3750000 us for 0 us status  "
    "2026-01-15T10:00:03.750+01:00",
};

QStringList described(const std::vector<CycleRecord>& records) {
    QStringList lines;
    for (const CycleRecord& r : records) {
        lines.append(QStringLiteral("%1 test %2 cycle %3 %4 %5 %6 at %7 us for %8 us status %9 %10")
                         .arg(r.number)
                         .arg(r.test)
                         .arg(r.cycle)
                         .arg(r.marker.isEmpty() ? operationName(r.operation) : r.marker)
                         .arg(r.command)
                         .arg(!r.marker.isEmpty() ? QStringLiteral("none")
                              : !r.outcomeSeen    ? QStringLiteral("unknown")
                              : r.success         ? QStringLiteral("success")
                                                  : QStringLiteral("error"))
                         .arg(r.acceptedAt.count())
                         .arg(r.duration.count())
                         .arg(r.status, r.startedAt.toString(Qt::ISODateWithMs)));
    }
    return lines;
}

// Debian's own Python, whose csv module is what a lab reads the table with.
const QString kPython = QStringLiteral("/usr/bin/python3");

// Runs a short Python program with the given arguments; its standard output.
QByteArray python(const QString& script, const QStringList& arguments) {
    QProcess process;
    process.start(kPython, QStringList{QStringLiteral("-c"), script} + arguments);
    process.waitForFinished(30000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << process.readAllStandardError();
        return QByteArray();
    }
    return process.readAllStandardOutput();
}

// The table read and written again by Python's csv module, every field quoted, LF line ends.
QByteArray savedByPython(const QByteArray& csv) {
    QTemporaryDir folder;
    const QString from = folder.filePath(QStringLiteral("ours.csv"));
    const QString to = folder.filePath(QStringLiteral("saved.csv"));
    QFile file(from);
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size()) {
        return QByteArray();
    }
    file.close();
    python(QStringLiteral(R"(
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
with open(sys.argv[2], 'w', newline='', encoding='utf-8') as f:
    csv.writer(f, quoting=csv.QUOTE_ALL, lineterminator='\n').writerows(rows)
)"),
           {from, to});
    QFile saved(to);
    return saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
}

}  // namespace

void CycleRecordsTest::csvBytesOfASmallTable() {
    TableBench bench;
    bench.clock.advance(1500ms);
    bench.operation(CardOperation::Dispense, QStringLiteral("FC4"), false, 1234567us, true,
                    QStringLiteral("0001"));
    bench.records.testStarting();
    bench.clock.advance(250ms);
    bench.operation(CardOperation::Dispense, QStringLiteral("DC"), true, 1500ms, true,
                    QStringLiteral("0001"));
    bench.clock.advance(3s);
    // A garbled reply: its status characters hold a quote and a comma.
    bench.operation(CardOperation::Capture, QStringLiteral("CP"), true, 999us, false,
                    QStringLiteral("0\"1,"));

    QCOMPARE(
        bench.records.toCsv(),
        QByteArray(
            "record,test,cycle,operation,command,result,started_s,duration_ms,status,"
            "started_at\r\n"
            "1,,,dispense,FC4,success,1.500,1234.567,0001,2026-01-15T10:00:01.500+01:00\r\n"
            "2,1,1,dispense,DC,success,2.985,1500.000,0001,2026-01-15T10:00:02.985+01:00\r\n"
            "3,1,1,capture,CP,error,7.485,0.999,\"0\"\"1,\",2026-01-15T10:00:07.485+01:00\r\n"));
}

// The table a run wrote, read back to go on with it: the records come back as they were, and
// the next cycle of the test continues their numbering.
void CycleRecordsTest::tableReadBackAndGoneOnWith() {
    TableBench first;
    first.records.testStarting();
    first.operation(CardOperation::Dispense, QStringLiteral("DC"), true, 1500ms, true,
                    QStringLiteral("0001"));
    first.operation(CardOperation::Capture, QStringLiteral("CP"), true, 1300ms, true,
                    QStringLiteral("0\"1,"));
    const QByteArray csv = first.records.toCsv();

    const CycleRecords::ReadBack table = CycleRecords::fromCsv(csv + "3,1,2,disp");
    QCOMPARE(table.problem, QString());
    QCOMPARE(table.completeLength, csv.size());
    QCOMPARE(static_cast<int>(table.records.size()), 2);

    TableBench second;
    second.clock.advance(1h);
    second.records.continueRun(table.records, 1, 1);
    QCOMPARE(second.records.toCsv(), csv);
    second.records.testStarting();
    second.operation(CardOperation::Dispense, QStringLiteral("DC"), true, 1500ms, true,
                     QStringLiteral("0001"));
    const CycleRecord& next = second.records.at(2);
    QCOMPARE(next.number, 3);
    QCOMPARE(next.test, 1);
    QCOMPARE(next.cycle, 2);
}

// A command the dispenser accepted when the run ended reads "unknown"; the run's events are rows
// of their own, numbered with the records, and are not records of an operation.
void CycleRecordsTest::unknownOutcomesAndMarkersReadBack() {
    TableBench bench;
    bench.records.testStarting();
    bench.operation(CardOperation::Dispense, QStringLiteral("DC"), true, 1500ms, true,
                    QStringLiteral("0001"));
    bench.records.accepted(CardOperation::Capture, QStringLiteral("CP"), true);
    bench.clock.advance(700ms);
    bench.records.noteReply(QStringLiteral("0400"));
    bench.records.closeUnseen(CardOperation::Capture);
    const CycleRecord lost = bench.records.marker(QStringLiteral("device-lost"), 1);
    bench.clock.advance(2s);
    const CycleRecord back = bench.records.marker(QStringLiteral("device-back"), 1, 2s);
    QByteArray csv =
        bench.records.toCsv() + bench.records.csvRow(lost) + bench.records.csvRow(back);
    QCOMPARE(
        csv.mid(CycleRecords::csvHeader().size()),
        QByteArray("1,1,1,dispense,DC,success,0.000,1500.000,0001,2026-01-15T10:00:00.000+01:00\r\n"
                   "2,1,1,capture,CP,unknown,1.500,700.000,,2026-01-15T10:00:01.500+01:00\r\n"
                   "3,1,1,device-lost,,,2.200,0.000,,2026-01-15T10:00:02.200+01:00\r\n"
                   "4,1,1,device-back,,,4.200,2000.000,,2026-01-15T10:00:04.200+01:00\r\n"));

    const CycleRecords::ReadBack table = CycleRecords::fromCsv(csv);
    QCOMPARE(table.problem, QString());
    QCOMPARE(static_cast<int>(table.records.size()), 4);
    QVERIFY(!table.records[1].outcomeSeen);
    QVERIFY(!table.records[1].success);
    QCOMPARE(table.records[3].marker, QStringLiteral("device-back"));

    TableBench second;
    second.records.continueRun(table.records, 1, 0);
    QCOMPARE(second.records.size(), 2);  // the markers are not operations
    QCOMPARE(second.records.marker(QStringLiteral("resumed"), 1).number, 5);
}

// The table saved again by a spreadsheet or a script reads back as it was written; a row the
// crash cut short is left out, and the complete rows end where the run goes on writing.
void CycleRecordsTest::reSavedTablesReadBack_data() {
    QTest::addColumn<QByteArray>("complete");
    QTest::addColumn<QByteArray>("torn");  // a last row cut short, in the same style
    QByteArray lf = kSmallTable;
    lf.replace("\r\n", "\n");
    const QByteArray byteOrderMark = "\xEF\xBB\xBF";
    QTest::newRow("CR LF") << kSmallTable
                           << QByteArray(
                                  "5,1,2,dispense,DC,success,4.000,1.000,0001,"
                                  "2026-01-15T10:00:04.000+01:00\r");
    QTest::newRow("LF") << lf << QByteArray("5,1,2,dispe");
    QTest::newRow("byte-order mark, CR LF")
        << byteOrderMark + kSmallTable << QByteArray("5,1,2,dispense,DC,success,4.000,1.000,\"00");
    QTest::newRow("byte-order mark, LF") << byteOrderMark + lf << QByteArray("5");
    QTest::newRow("every field quoted")
        << QByteArray(
               "\"record\",\"test\",\"cycle\",\"operation\",\"command\",\"result\",\"started_s\","
               "\"duration_ms\",\"status\",\"started_at\"\r\n"
               "\"1\",\"\",\"\",\"capture\",\"CP\",\"success\",\"0.250\",\"1000.000\",\"0000\","
               "\"2026-01-15T10:00:00.250+01:00\"\r\n"
               "\"2\",\"1\",\"1\",\"dispense\",\"DC\",\"success\",\"1.250\",\"1500.000\",\"0001\","
               "\"2026-01-15T10:00:01.250+01:00\"\r\n"
               "\"3\",\"1\",\"1\",\"capture\",\"CP\",\"error\",\"2.750\",\"999.000\","
               "\"0\"\"1,\xC3\xA9\",\"2026-01-15T10:00:02.750+01:00\"\r\n"
               "\"4\",\"1\",\"1\",\"recovery\",\"\",\"\",\"3.750\",\"0.000\",\"\","
               "\"2026-01-15T10:00:03.750+01:00\"\r\n")
        << QByteArray(
               "\"5\",\"1\",\"2\",\"dispense\",\"DC\",\"success\",\"4.000\",\"1.000\","
               "\"0001\",\"2026-01-15T10:00:04.000+01:00\"");
    const QByteArray byPython = savedByPython(kSmallTable);
    QVERIFY2(byPython.startsWith("\"record\",\"test\",") && !byPython.contains('\r'),
             byPython.constData());
    QTest::newRow("saved by Python's csv module")
        << byPython << QByteArray("\"5\",\"1\",\"2\",\"dis");
}

void CycleRecordsTest::reSavedTablesReadBack() {
    QFETCH(QByteArray, complete);
    QFETCH(QByteArray, torn);
    for (const QByteArray& csv : {complete, complete + torn}) {
        const CycleRecords::ReadBack table = CycleRecords::fromCsv(csv);
        QCOMPARE(table.problem, QString());
        QCOMPARE(described(table.records), kSmallTableRecords);
        QCOMPARE(table.completeLength, complete.size());
    }
}

// What is still not a table of this console is refused, saying what is not as ours.
void CycleRecordsTest::tablesThatAreNotOurs_data() {
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("problem");
    const QByteArray header = CycleRecords::csvHeader();
    const QByteArray row = "1,1,1,dispense,DC,success,0.500,1500.000,0001,";
    QTest::newRow("something else") << QByteArray("name,value\r\nspeed,3\r\n")
                                    << "its first line is not the header of a cycle table";
    QTest::newRow("a column renamed")
        << QByteArray(
               "record,test,cycle,operation,command,outcome,started_s,duration_ms,status,"
               "started_at\r\n")
        << "its header's column 6 is \"outcome\" where a cycle table has \"result\"";
    QTest::newRow("a column left out")
        << QByteArray("record,test,cycle,operation,command,result,started_s,duration_ms,status\n")
        << "its header has no column 10 (\"started_at\")";
    QTest::newRow("a column added")
        << QByteArray(header).replace("\r\n", ",notes\r\n")
        << "its header has a column 11 (\"notes\") that a cycle table has not";
    QTest::newRow("semicolons") << QByteArray(header).replace(',', ';')
                                << "its fields are separated by \";\", not by commas";
    QTest::newRow("CR line ends") << QByteArray(header).replace("\r\n", "\r") + row + "\r"
                                  << "its lines end in CR alone, not in CR LF or LF";
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFEr\0e\0c\0", 8)
                            << "it is in UTF-16, not in UTF-8";
    QTest::newRow("random bytes") << QByteArray("\x8f\x13\r\xe2\x00\x9a\r\x41\n", 9)
                                  << "it is not text but binary data, with a NUL byte at byte 5";
    QTest::newRow("random bytes without a NUL")
        << QByteArray("\x8f\x13\r\xe2\x9a\r\x41\n\x17")
        << "it is not text in UTF-8 but binary data or another encoding";
    QTest::newRow("control characters in a column")
        << QByteArray(header).replace("result", QByteArray("res\x01ult\x7f", 8))
        << "its header's column 6 is \"res\\x01ult\\x7f\" where a cycle table has \"result\"";
    QTest::newRow("a header without its line end")
        << header.chopped(2) << "its header has no line end";
    QTest::newRow("a result of another kind")
        << header + QByteArray(row).replace("success", "maybe") + "\r\n"
        << "row 2: result \"maybe\" is none of success, error, unknown";
    QTest::newRow("a blank row") << header + row + "\r\n\r\n" + row + "\r\n"
                                 << "row 3 is empty";
    QTest::newRow("a field too many") << header + row + ",\r\n"
                                      << "row 2 has 11 fields, not 10";
    QTest::newRow("a status in Latin-1") << header +
                                                "1,1,1,dispense,DC,success,0.500,1500.000,0\xE9"
                                                "01,\r\n"
                                         << "row 2 is not in UTF-8";
    QTest::newRow("a time a spreadsheet rewrote")
        << header + row + "15/01/2026 10:00\r\n"
        << "row 2: started_at \"15/01/2026 10:00\" is not a date and time in ISO 8601";
    QTest::newRow("a duration below zero")
        << header + QByteArray(row).replace("1500.000", "-1") + "\r\n"
        << "row 2: duration_ms \"-1\" is not a number of milliseconds";
    QTest::newRow("a marker with a result")
        << header + "1,1,1,resumed,,success,0.500,0.000,,\r\n"
        << "row 2: a resumed row has no result, yet it holds \"success\"";
    QTest::newRow("records out of order") << header + row + "\r\n" + row + "\r\n"
                                          << "row 3 holds record 1 after record 1: the records "
                                             "are not in order";
}

void CycleRecordsTest::tablesThatAreNotOurs() {
    QFETCH(QByteArray, csv);
    QFETCH(QString, problem);
    const CycleRecords::ReadBack table = CycleRecords::fromCsv(csv);
    QCOMPARE(table.problem, problem);
    QVERIFY(table.records.empty());
}

// A table Python saved with LF line ends, gone on with: the rows the run adds end in CR LF,
// and Python's csv module still reads every row and field as written.
void CycleRecordsTest::pythonReadsATableGoneOnWithInOtherLineEnds() {
    QByteArray csv = savedByPython(kSmallTable) + "\"5\",\"1\",\"2\",\"dis";
    const CycleRecords::ReadBack table = CycleRecords::fromCsv(csv);
    QCOMPARE(table.problem, QString());
    csv.truncate(table.completeLength);

    TableBench goingOn;
    goingOn.records.continueRun(table.records, 1, 0);
    goingOn.records.testStarting();
    goingOn.operation(CardOperation::Dispense, QStringLiteral("DC"), true, 1500ms, true,
                      QStringLiteral("0001"));
    goingOn.operation(CardOperation::Capture, QStringLiteral("CP"), true, 1000ms, false,
                      QStringLiteral("0\"1,"));
    for (qsizetype i = goingOn.records.size() - 2; i < goingOn.records.size(); ++i) {
        csv += goingOn.records.csvRow(goingOn.records.at(i));
    }
    QVERIFY(csv.contains("\"\n\"") && csv.endsWith("\r\n"));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("mixed.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(csv);
    file.close();
    const QJsonArray rows = QJsonDocument::fromJson(python(QStringLiteral(R"(
import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    print(json.dumps(list(csv.DictReader(f, strict=True))))
)"),
                                                           {path}))
                                .array();
    QStringList read;
    for (const QJsonValue& row : rows) {
        const QJsonObject fields = row.toObject();
        QCOMPARE(fields.size(), 10);
        read.append(QStringList{fields["record"].toString(), fields["test"].toString(),
                                fields["cycle"].toString(), fields["operation"].toString(),
                                fields["result"].toString(), fields["status"].toString(),
                                fields["started_at"].toString()}
                        .join(QLatin1Char('|')));
    }
    QCOMPARE(read,
             (QStringList{
                 "1|||capture|success|0000|2026-01-15T10:00:00.250+01:00",
                 "2|1|1|dispense|success|0001|2026-01-15T10:00:01.250+01:00",
                 QStringLiteral("3|1|1|capture|error|0\"1,\u00e9|2026-01-15T10:00:02.750+01:00"),
                 "4|1|1|recovery|||2026-01-15T10:00:03.750+01:00",
                 "5|1|1|dispense|success|0001|2026-01-15T10:00:00.000+01:00",
                 "6|1|1|capture|error|0\"1,|2026-01-15T10:00:01.500+01:00",
             }));
}

void CycleRecordsTest::csvField_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "0001"
                           << "0001";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    QTest::newRow("line end") << "a\r\nb"
                              << "\"a\r\nb\"";
    QTest::newRow("blank kept") << " 1 "
                                << " 1 ";
}

void CycleRecordsTest::csvField() {
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(k7::csvField(text), field);
}

void CycleRecordsTest::keepsTheLatestRecordsOnly() {
    VirtualClock clock;
    CycleRecords records(clock, 3);
    int added = 0;
    connect(&records, &CycleRecords::recordAdded, this, [&added] { ++added; });
    for (int i = 0; i < 5; ++i) {
        records.accepted(CardOperation::Dispense, QStringLiteral("DC"), false);
        clock.advance(std::chrono::milliseconds(100 * (i + 1)));
        records.closed(CardOperation::Dispense, true);
    }
    QCOMPARE(added, 5);
    QCOMPARE(records.size(), 3);
    QCOMPARE(records.at(0).number, 3);
    QCOMPARE(records.at(2).number, 5);
    QCOMPARE(records.summary(CardOperation::Dispense).slowest, Clock::Micros(500ms));
    QCOMPARE(records.toCsv().count("\r\n"), 4);
}

void CycleRecordsTest::commandsAndOutcomesThatDoNotPair() {
    TableBench bench;
    // An outcome with no command the console sent is not recorded.
    bench.records.closed(CardOperation::Capture, true);
    QCOMPARE(bench.records.size(), 0);
    // A second accepted dispense replaces the first; its time counts from the second.
    bench.records.accepted(CardOperation::Dispense, QStringLiteral("DC"), false);
    bench.clock.advance(5s);
    bench.records.accepted(CardOperation::Dispense, QStringLiteral("FC0"), false);
    QVERIFY(bench.records.hasOpen(CardOperation::Dispense));
    bench.clock.advance(1s);
    bench.records.closed(CardOperation::Dispense, true);
    QCOMPARE(bench.records.size(), 1);
    QCOMPARE(bench.records.at(0).command, QStringLiteral("FC0"));
    QCOMPARE(bench.records.at(0).duration, Clock::Micros(1s));
    QVERIFY(!bench.records.hasOpen(CardOperation::Dispense));
    // A capture and a dispense open at once close separately.
    bench.records.accepted(CardOperation::Dispense, QStringLiteral("DC"), false);
    bench.records.accepted(CardOperation::Capture, QStringLiteral("CP"), false);
    bench.clock.advance(2s);
    bench.records.closed(CardOperation::Capture, false);
    QCOMPARE(bench.records.latest(CardOperation::Capture)->duration, Clock::Micros(2s));
    QVERIFY(bench.records.hasOpen(CardOperation::Dispense));
}

void CycleRecordsTest::median_data() {
    QTest::addColumn<QList<int>>("milliseconds");
    QTest::addColumn<int>("median");
    QTest::addColumn<int>("slowest");
    QTest::newRow("none") << QList<int>{} << 0 << 0;
    QTest::newRow("one") << QList<int>{700} << 700 << 700;
    QTest::newRow("odd") << QList<int>{900, 100, 500} << 500 << 900;
    QTest::newRow("even") << QList<int>{400, 100, 200, 1000} << 300 << 1000;
}

void CycleRecordsTest::median() {
    QFETCH(QList<int>, milliseconds);
    QFETCH(int, median);
    QFETCH(int, slowest);
    TableBench bench;
    for (int ms : milliseconds) {
        bench.operation(CardOperation::Capture, QStringLiteral("CP"), false,
                        std::chrono::milliseconds(ms), ms != 100, QStringLiteral("0000"));
    }
    const OperationSummary summary = bench.records.summary(CardOperation::Capture);
    QCOMPARE(summary.count, milliseconds.size());
    QCOMPARE(summary.errors, milliseconds.count(100));
    QCOMPARE(summary.median, Clock::Micros(std::chrono::milliseconds(median)));
    QCOMPARE(summary.slowest, Clock::Micros(std::chrono::milliseconds(slowest)));
    QCOMPARE(bench.records.summary(CardOperation::Dispense).count, 0);
}

// Through the whole console and the simulated dispenser: a manual dispense and capture, then
// two automatic tests; cycle numbers start again with each test.
void CycleRecordsTest::manualCommandsAndAnAutomaticTestThroughTheConsole() {
    SimulatedConsole bench;
    bench.commSetup();
    const auto settle = [&bench] { bench.scheduler.runFor(4s); };
    bench.form().click(fm::FakaK7);
    settle();
    bench.form().click(fm::ShoukaK7);
    settle();
    const auto runTest = [&bench](const QString& quantity) {
        bench.form().setChecked(fm::CheckK71, true);
        bench.form().click(fm::CheckK71);
        bench.form().setText(fm::TextK71, quantity);
        bench.form().click(fm::AutofakaK7);
        QVERIFY(
            bench.scheduler.runUntil([&bench] { return !bench.form().isEnabled(fm::AutostopK7); },
                                     bench.clock.monotonic() + 120s));
        bench.scheduler.runFor(3s);
    };
    runTest(QStringLiteral("2"));
    runTest(QStringLiteral("1"));

    const CycleRecords& records = bench.console.cycleRecords();
    QStringList rows;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const CycleRecord& r = records.at(i);
        rows.append(QStringLiteral("%1 %2 %3 %4 %5")
                        .arg(r.test)
                        .arg(r.cycle)
                        .arg(r.command)
                        .arg(r.success ? "ok" : "error")
                        .arg(r.status));
        // From the accepted command to the reply that closed it: the movement itself plus at
        // most a poll period and the poll's pause.
        QVERIFY2(r.duration > 900ms && r.duration < 2s,
                 qPrintable(QString::number(r.duration.count())));
    }
    QCOMPARE(rows,
             (QStringList{"0 0 DC ok 0001", "0 0 CP ok 0000", "1 1 DC ok 0001", "1 1 CP ok 0000",
                          "1 2 DC ok 0001", "1 2 CP ok 0000", "2 1 DC ok 0001", "2 1 CP ok 0000"}));
    QCOMPARE(records.latestTest(), 2);
    QCOMPARE(records.summary(CardOperation::Dispense, 1).count, 2);
    QCOMPARE(records.summary(CardOperation::Dispense).count, 4);
}

void CycleRecordsTest::aJamClosesTheDispenseAsAnError() {
    sim::DispenserOptions options;
    options.faults.jam = true;
    SimulatedConsole bench(options);
    bench.commSetup();
    bench.form().click(fm::FakaK7);
    bench.scheduler.runFor(4s);
    const CycleRecords& records = bench.console.cycleRecords();
    QCOMPARE(records.size(), 1);
    QVERIFY(!records.at(0).success);
    QCOMPARE(records.at(0).status.mid(1, 2), QStringLiteral("22"));
    QCOMPARE(bench.form().text(fm::LabelK77), QStringLiteral("1"));
}

void CycleRecordsTest::progressText_data() {
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("quantity");  // 0: no quantity
    QTest::addColumn<bool>("withTimes");
    QTest::addColumn<QString>("text");
    QTest::newRow("first cycle under way")
        << 0 << 35 << false
        << "0/35 cycles | errors: dispense 0 (0 %), capture 0 (0 %) | elapsed 0:01:40";
    QTest::newRow("a third done")
        << 10 << 30 << true
        << "10/30 cycles | errors: dispense 0 (0 %), capture 0 (0 %) | last: dispense 1.512 s, "
           "capture 0.999 s | elapsed 0:01:40 | left ~0:03:20";
    QTest::newRow("no quantity")
        << 10 << 0 << false
        << "10 cycles | errors: dispense 0 (0 %), capture 0 (0 %) | elapsed 0:01:40";
    QTest::newRow("past the quantity")
        << 12 << 10 << false
        << "12/10 cycles | errors: dispense 0 (0 %), capture 0 (0 %) | elapsed 0:01:40 | left "
           "~0:00:00";
}

void CycleRecordsTest::progressText() {
    QFETCH(int, done);
    QFETCH(int, quantity);
    QFETCH(bool, withTimes);
    QFETCH(QString, text);
    TestProgress progress;
    progress.done = done;
    if (quantity > 0) {
        progress.quantity = quantity;
        if (done > 0) {
            progress.remaining = 100s / done * std::max(0, quantity - done);
        }
    }
    progress.dispenseErrors = progress.captureErrors = progress.dispenseRate =
        progress.captureRate = QStringLiteral("0");
    if (withTimes) {
        progress.lastDispense = 1512345us;
        progress.lastCapture = 999000us;
    }
    progress.elapsed = 100s;
    QCOMPARE(progress.text(), text);
    QCOMPARE(TestProgress::durationText(45296s), QStringLiteral("12:34:56"));
}

void CycleRecordsTest::progressOfARunningTest_data() {
    QTest::addColumn<bool>("captureMode");
    QTest::newRow("door and capture") << true;
    QTest::newRow("out of the door") << false;
}

// The time left is told from the cycle period as measured, the pauses between steps included:
// from the first complete cycle on it says when the test's last movement ends, first to within a
// tenth of the time left, then to within a poll or two.
void CycleRecordsTest::progressOfARunningTest() {
    QFETCH(bool, captureMode);
    SimulatedConsole bench;
    bench.commSetup();
    const ConsoleReadModel& model = bench.console.readModel();
    QVERIFY(!model.testProgress().running);
    bench.form().setChecked(fm::CheckK71, true);
    bench.form().click(fm::CheckK71);
    bench.form().setText(fm::TextK71, QStringLiteral("6"));
    bench.form().setChecked(fm::OptionK72_0, captureMode);
    bench.form().setChecked(fm::OptionK72_1, !captureMode);
    bench.form().click(fm::AutofakaK7);
    const CardOperation closing = captureMode ? CardOperation::Capture : CardOperation::Dispense;
    const auto completed = [&bench, closing] {
        const std::optional<CycleRecord> last = bench.console.cycleRecords().latest(closing);
        return last ? last->cycle : 0;
    };
    struct Estimate {
        Clock::Micros at;
        Clock::Micros end;
    };
    QList<Estimate> estimates;
    for (int cycle = 1; cycle <= 3; ++cycle) {
        QVERIFY(bench.scheduler.runUntil([&] { return completed() == cycle; },
                                         bench.clock.monotonic() + 60s));
        const TestProgress progress = model.testProgress();
        QVERIFY(progress.running);
        QCOMPARE(progress.quantity, 6);
        QVERIFY(progress.lastDispense);
        QCOMPARE(bool(progress.lastCapture), captureMode);
        QVERIFY(progress.remaining);
        estimates.append({bench.clock.monotonic(), bench.clock.monotonic() + *progress.remaining});
    }
    QVERIFY(bench.scheduler.runUntil([&bench] { return !bench.form().isEnabled(fm::AutostopK7); },
                                     bench.clock.monotonic() + 60s));
    QVERIFY(!model.testProgress().running);
    const CycleRecord last = *bench.console.cycleRecords().latest(closing);
    QCOMPARE(last.cycle, 6);
    const Clock::Micros ended = last.acceptedAt + last.duration;
    for (qsizetype i = 0; i < estimates.size(); ++i) {
        const Clock::Micros off = std::chrono::abs(estimates[i].end - ended);
        const Clock::Micros allowed = i == 0 ? (ended - estimates[i].at) / 10 : 500ms;
        QVERIFY2(off <= allowed, qPrintable(QStringLiteral("estimate %1: the end at %2 s, not %3 s")
                                                .arg(i + 1)
                                                .arg(estimates[i].end.count() / 1e6)
                                                .arg(ended.count() / 1e6)));
    }
}

void CycleRecordsTest::readModelTellsWhenATestStartsAndEnds() {
    SimulatedConsole bench;
    bench.commSetup();
    const ConsoleReadModel& model = bench.console.readModel();
    QSignalSpy changes(&model, &ConsoleReadModel::changed);
    bench.form().setChecked(fm::CheckK71, true);
    bench.form().click(fm::CheckK71);
    QVERIFY(!changes.isEmpty());  // the quantity
    bench.form().setText(fm::TextK71, QStringLiteral("2"));
    changes.clear();
    bench.form().click(fm::AutofakaK7);
    QVERIFY(model.testRunning());
    QVERIFY(!changes.isEmpty());
    changes.clear();
    QVERIFY(bench.scheduler.runUntil([&model] { return !model.testRunning(); },
                                     bench.clock.monotonic() + 60s));
    QVERIFY(!changes.isEmpty());
    QCOMPARE(model.testProgress().done, 2);
    QCOMPARE(model.oddReplies(), 0);
}

void CycleRecordsTest::readModelHandsOnEachRecordAndTheTestsEnd_data() {
    QTest::addColumn<QString>("ending");
    QTest::newRow("at its quantity") << "quantity";
    QTest::newRow("by Stop") << "stop";
}

// A client is told each record as it is made, and the test's end once, without reading them
// back or comparing states.
void CycleRecordsTest::readModelHandsOnEachRecordAndTheTestsEnd() {
    QFETCH(QString, ending);
    SimulatedConsole bench;
    bench.commSetup();
    const ConsoleReadModel& model = bench.console.readModel();
    QList<CycleRecord> told;
    connect(&model, &ConsoleReadModel::recordAdded, this,
            [&told](const CycleRecord& record) { told.append(record); });
    QSignalSpy ended(&model, &ConsoleReadModel::testEnded);
    bench.form().setChecked(fm::CheckK71, true);
    bench.form().click(fm::CheckK71);
    bench.form().setText(fm::TextK71, QStringLiteral("3"));
    bench.form().click(fm::AutofakaK7);
    if (ending == QLatin1String("stop")) {
        QVERIFY(bench.scheduler.runUntil([&bench] { return bench.state().AutoCount == 1; },
                                         bench.clock.monotonic() + 60s));
        bench.form().click(fm::AutostopK7);
    }
    QVERIFY(bench.scheduler.runUntil([&model] { return !model.testStoppable(); },
                                     bench.clock.monotonic() + 60s));
    QCOMPARE(ended.count(), 1);
    bench.scheduler.runFor(10s);
    QCOMPARE(ended.count(), 1);

    const CycleRecords& records = model.records();
    QVERIFY(records.size() >= 2);
    QCOMPARE(told.size(), records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        QCOMPARE(told.at(i).number, records.at(i).number);
        QCOMPARE(told.at(i).command, records.at(i).command);
        QCOMPARE(told.at(i).success, records.at(i).success);
        QCOMPARE(told.at(i).duration, records.at(i).duration);
    }
}

QTEST_GUILESS_MAIN(CycleRecordsTest)
#include "tst_cycle_records.moc"
