// What the cycle table of an earlier endurance run says for a run that goes on with it: the
// cycles done, the one to run next, and the tables that cannot have come from one run.

#include "status/cycle_records.h"
#include "status/earlier_run.h"

#include <QTest>

using namespace k7;

class EarlierRunTest : public QObject {
    Q_OBJECT
private slots:
    void summary_data();
    void summary();
};

namespace {

constexpr bool kCaptureMode = true;
constexpr bool kOutMode = false;
constexpr bool kCutShort = true;
constexpr bool kNotCutShort = false;

// A cycle table whose rows give the first six columns (record, test, cycle, operation, command,
// result); the times and the status are the same in each.
QByteArray table(const QStringList& rows) {
    QByteArray csv = CycleRecords::csvHeader();
    for (const QString& row : rows) {
        csv += row.toUtf8() + ",1.000,1500.000,0001,2026-01-15T10:00:01.000+01:00\r\n";
    }
    return csv;
}

// Cycles 1 to `count` of test 1, each completed, from record 1 on.
QStringList completedCycles(bool captureMode, int count) {
    QStringList rows;
    for (int cycle = 1; cycle <= count; ++cycle) {
        if (captureMode) {
            rows << QStringLiteral("%1,1,%2,dispense,DC,success").arg(rows.size() + 1).arg(cycle);
            rows << QStringLiteral("%1,1,%2,capture,CP,success").arg(rows.size() + 1).arg(cycle);
        } else {
            rows << QStringLiteral("%1,1,%2,dispense,FC0,success").arg(rows.size() + 1).arg(cycle);
        }
    }
    return rows;
}

QString counts(const EarlierRun& run) {
    return QStringLiteral(
               "test %1: dispenses %2 (errors %3), captures %4 (errors %5), last error "
               "in record %6")
        .arg(run.test)
        .arg(run.dispenses)
        .arg(run.dispenseErrors)
        .arg(run.captures)
        .arg(run.captureErrors)
        .arg(run.lastErrorRecord);
}

}  // namespace

void EarlierRunTest::summary_data() {
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<bool>("captureMode");
    QTest::addColumn<int>("cyclesDone");
    QTest::addColumn<int>("nextCycle");
    QTest::addColumn<bool>("cutShort");
    QTest::addColumn<QString>("counts");  // only when the table can be gone on with
    QTest::addColumn<QString>("problem");

    QTest::newRow("clean") << table(completedCycles(kCaptureMode, 3)) << kCaptureMode << 3 << 4
                           << kNotCutShort
                           << "test 1: dispenses 3 (errors 0), captures 3 (errors 0), last error "
                              "in record 0"
                           << "";
    QTest::newRow("no rows") << table({}) << kOutMode << 0 << 1 << kNotCutShort
                             << "test 0: dispenses 0 (errors 0), captures 0 (errors 0), last "
                                "error in record 0"
                             << "";
    // The crash tore the row of cycle 3's dispense: the cycle was never begun as the table
    // tells it.
    QTest::newRow("torn row of a dispense")
        << table(completedCycles(kCaptureMode, 2)) + "5,1,3,disp" << kCaptureMode << 2 << 3
        << kNotCutShort
        << "test 1: dispenses 2 (errors 0), captures 2 (errors 0), last error in record 0"
        << "";
    QTest::newRow("cut short before its capture")
        << table(completedCycles(kCaptureMode, 2) << "5,1,3,dispense,DC,success") << kCaptureMode
        << 2 << 3 << kCutShort
        << "test 1: dispenses 3 (errors 0), captures 2 (errors 0), last error in record 0"
        << "";
    QTest::newRow("capture error, then the same cycle after resuming")
        << table({"1,1,1,dispense,DC,success", "2,1,1,capture,CP,success",
                  "3,1,2,dispense,DC,success", "4,1,2,capture,CP,error", "5,,,capture,CP,success",
                  "6,1,2,resumed,,", "7,1,2,dispense,DC,success", "8,1,2,capture,CP,success"})
        << kCaptureMode << 2 << 3 << kNotCutShort
        << "test 1: dispenses 3 (errors 0), captures 3 (errors 1), last error in record 4"
        << "";
    QTest::newRow("unknown outcome")
        << table(completedCycles(kOutMode, 2) << "3,1,3,dispense,FC0,unknown") << kOutMode << 2 << 3
        << kCutShort
        << "test 1: dispenses 3 (errors 0), captures 0 (errors 0), last error in record 0"
        << "";
    QTest::newRow("unknown outcome, then gone on with")
        << table(completedCycles(kOutMode, 2) << "3,1,3,dispense,FC0,unknown"
                                              << "4,1,3,resumed,,"
                                              << "5,1,3,dispense,FC0,success")
        << kOutMode << 3 << 4 << kNotCutShort
        << "test 1: dispenses 4 (errors 0), captures 0 (errors 0), last error in record 0"
        << "";
    QTest::newRow("manual and marker rows among them")
        << table({"1,,,dispense,FC4,success", "2,,,capture,CP,error", "3,1,1,dispense,DC,success",
                  "4,1,1,device-lost,,", "5,1,1,device-back,,", "6,1,1,capture,CP,success",
                  "7,,,capture,CP,success", "8,,2,recovery,,", "9,1,2,dispense,DC,error"})
        << kCaptureMode << 1 << 2 << kCutShort
        << "test 1: dispenses 2 (errors 1), captures 1 (errors 0), last error in record 9"
        << "";

    // Nine rows kept of a twelve-cycle run, and a well-formed row for cycle 50.
    QTest::newRow("a gap") << table(completedCycles(kOutMode, 9) << "10,1,50,dispense,FC0,success")
                           << kOutMode << 0 << 0 << kNotCutShort << ""
                           << "row 11: cycle 50 after cycle 9; the cycles are out of order";
    QTest::newRow("the next cycle before one is completed")
        << table({"1,1,1,dispense,DC,success", "2,1,2,dispense,DC,success"}) << kCaptureMode << 0
        << 0 << kNotCutShort << ""
        << "row 3: cycle 2 after cycle 1, which was not completed; the cycles are out of order";
    QTest::newRow("the first cycle is not 1")
        << table({"1,1,2,dispense,DC,success"}) << kCaptureMode << 0 << 0 << kNotCutShort << ""
        << "row 2: the test's first dispense is of cycle 2, not of cycle 1";
    QTest::newRow("a capture before any dispense")
        << table({"1,1,1,capture,CP,success"}) << kCaptureMode << 0 << 0 << kNotCutShort << ""
        << "row 2: a capture of cycle 1 before the test's first dispense";
    QTest::newRow("a capture of another cycle")
        << table({"1,1,1,dispense,DC,success", "2,1,2,capture,CP,success"}) << kCaptureMode << 0
        << 0 << kNotCutShort << ""
        << "row 3: a capture of cycle 2 after the dispense of cycle 1";
    QTest::newRow("a cycle captured twice")
        << table(completedCycles(kCaptureMode, 1) << "3,1,1,capture,CP,success") << kCaptureMode
        << 0 << 0 << kNotCutShort << ""
        << "row 4: cycle 1 is completed again, after row 3";
    QTest::newRow("a cycle dispensed out twice")
        << table(completedCycles(kOutMode, 1) << "2,1,1,dispense,FC0,success") << kOutMode << 0 << 0
        << kNotCutShort << ""
        << "row 3: cycle 1 again, though row 2 completed it";
    QTest::newRow("another test") << table(completedCycles(kCaptureMode, 2)
                                           << "5,2,1,dispense,DC,success")
                                  << kCaptureMode << 0 << 0 << kNotCutShort << ""
                                  << "row 6 is of test 2, the rows before it of test 1";
    QTest::newRow("records not consecutive")
        << table({"1,1,1,dispense,DC,success", "2,1,1,capture,CP,success",
                  "5,1,2,dispense,DC,success"})
        << kCaptureMode << 0 << 0 << kNotCutShort << ""
        << "row 4 holds record 5 after record 2: the records are not consecutive";
    QTest::newRow("records not from 1")
        << table({"3,,,capture,CP,success"}) << kCaptureMode << 0 << 0 << kNotCutShort << ""
        << "row 2 holds record 3: the records do not start at 1";
    QTest::newRow("an out run, going on in capture mode")
        << table(completedCycles(kOutMode, 2)) << kCaptureMode << 0 << 0 << kNotCutShort << ""
        << "holds a run in out mode, not in capture mode";
    QTest::newRow("a capture run, going on in out mode")
        << table(completedCycles(kCaptureMode, 2)) << kOutMode << 0 << 0 << kNotCutShort << ""
        << "holds a run in capture mode, not in out mode";
    QTest::newRow("modes mixed")
        << table(completedCycles(kCaptureMode, 1) << "3,1,2,dispense,FC0,success") << kCaptureMode
        << 0 << 0 << kNotCutShort << ""
        << "row 4 dispenses in out mode (FC0), the rows before it in capture mode";
    QTest::newRow("resumed at another cycle")
        << table(completedCycles(kCaptureMode, 2) << "5,1,5,resumed,,") << kCaptureMode << 0 << 0
        << kNotCutShort << ""
        << "row 6: the run went on with cycle 5, but the rows before it leave cycle 3 to run next";
    QTest::newRow("resumed at the cycle just completed")
        << table(completedCycles(kOutMode, 2) << "3,1,2,resumed,,") << kOutMode << 0 << 0
        << kNotCutShort << ""
        << "row 4: the run went on with cycle 2, but the rows before it leave cycle 3 to run next";
}

void EarlierRunTest::summary() {
    QFETCH(QByteArray, csv);
    QFETCH(bool, captureMode);
    QFETCH(int, cyclesDone);
    QFETCH(int, nextCycle);
    QFETCH(bool, cutShort);
    QFETCH(QString, counts);
    QFETCH(QString, problem);
    const CycleRecords::ReadBack table = CycleRecords::fromCsv(csv);
    QCOMPARE(table.problem, QString());

    const EarlierRun run = summariseEarlierRun(table.records, captureMode);
    QCOMPARE(run.problem, problem);
    if (!problem.isEmpty()) {
        return;
    }
    QCOMPARE(run.cyclesDone, cyclesDone);
    QCOMPARE(run.nextCycle, nextCycle);
    QCOMPARE(run.cutShort, cutShort);
    QCOMPARE(::counts(run), counts);
}

QTEST_GUILESS_MAIN(EarlierRunTest)
#include "tst_earlier_run.moc"
