#include "status/earlier_run.h"

#include <algorithm>

namespace k7 {

namespace {

QString modeName(bool captureMode) {
    return captureMode ? QStringLiteral("capture") : QStringLiteral("out");
}

// The automatic test's dispense pushes the card out with FC0 and stops it at the door with DC.
bool capturesCards(const CycleRecord& dispense) {
    return dispense.command != QLatin1String("FC0");
}

// Where the test stands after the rows read so far.
struct TestPosition {
    int cycle = 0;           // the cycle of the test's latest dispense; 0 before its first
    bool completed = false;  // that cycle's last step succeeded
    qsizetype completedRow = 0;

    int next() const { return cycle == 0 ? 1 : completed ? cycle + 1 : cycle; }
};

}  // namespace

EarlierRun summariseEarlierRun(const std::vector<CycleRecord>& records, bool captureMode) {
    EarlierRun run;
    TestPosition at;
    const CardOperation closesCycle =
        captureMode ? CardOperation::Capture : CardOperation::Dispense;
    bool anyDispense = false;
    qint64 previousNumber = 0;
    const auto refuse = [](const QString& problem) {
        EarlierRun refused;
        refused.problem = problem;
        return refused;
    };
    for (size_t i = 0; i < records.size(); ++i) {
        const CycleRecord& record = records[i];
        // Row 1 is the header.
        const qsizetype row = static_cast<qsizetype>(i) + 2;
        if (record.number != previousNumber + 1) {
            return refuse(previousNumber == 0
                              ? QStringLiteral("row %1 holds record %2: the records do not start "
                                               "at 1")
                                    .arg(row)
                                    .arg(record.number)
                              : QStringLiteral("row %1 holds record %2 after record %3: the "
                                               "records are not consecutive")
                                    .arg(row)
                                    .arg(record.number)
                                    .arg(previousNumber));
        }
        previousNumber = record.number;
        if (record.marker.isEmpty() && record.outcomeSeen && !record.success) {
            run.lastErrorRecord = record.number;
        }
        if (record.test > 0 && run.test > 0 && record.test != run.test) {
            return refuse(QStringLiteral("row %1 is of test %2, the rows before it of test %3")
                              .arg(row)
                              .arg(record.test)
                              .arg(run.test));
        }
        if (record.test > 0) {
            run.test = record.test;
        }
        if (!record.marker.isEmpty()) {
            // The run went on with the cycle it names; device-lost, device-back and recovery
            // may come at any point of a cycle.
            if (record.marker == QLatin1String("resumed") && record.cycle != at.next()) {
                return refuse(QStringLiteral("row %1: the run went on with cycle %2, but the rows "
                                             "before it leave cycle %3 to run next")
                                  .arg(row)
                                  .arg(record.cycle)
                                  .arg(at.next()));
            }
            continue;
        }
        if (record.test == 0) {
            continue;  // a manual command, such as the capture that clears the path
        }
        if (record.operation == CardOperation::Dispense) {
            if (capturesCards(record) != captureMode) {
                return refuse(
                    !anyDispense
                        ? QStringLiteral("holds a run in %1 mode, not in %2 mode")
                              .arg(modeName(!captureMode), modeName(captureMode))
                        : QStringLiteral("row %1 dispenses in %2 mode (%3), the rows before it "
                                         "in %4 mode")
                              .arg(row)
                              .arg(modeName(!captureMode), record.command, modeName(captureMode)));
            }
            if (record.cycle != at.next()) {
                if (!anyDispense) {
                    return refuse(QStringLiteral("row %1: the test's first dispense is of cycle "
                                                 "%2, not of cycle 1")
                                      .arg(row)
                                      .arg(record.cycle));
                }
                if (at.completed && record.cycle == at.cycle) {
                    return refuse(QStringLiteral("row %1: cycle %2 again, though row %3 completed "
                                                 "it")
                                      .arg(row)
                                      .arg(record.cycle)
                                      .arg(at.completedRow));
                }
                return refuse(QStringLiteral("row %1: cycle %2 after cycle %3%4; the cycles are "
                                             "out of order")
                                  .arg(row)
                                  .arg(record.cycle)
                                  .arg(at.cycle)
                                  .arg(at.completed ? QString()
                                                    : QStringLiteral(", which was not completed")));
            }
            anyDispense = true;
            if (record.cycle != at.cycle) {
                at = TestPosition{record.cycle, false, 0};
            }
            ++run.dispenses;
            run.dispenseErrors += record.outcomeSeen && !record.success ? 1 : 0;
        } else {
            if (!anyDispense || record.cycle != at.cycle) {
                return refuse(
                    !anyDispense
                        ? QStringLiteral("row %1: a capture of cycle %2 before the test's first "
                                         "dispense")
                              .arg(row)
                              .arg(record.cycle)
                        : QStringLiteral("row %1: a capture of cycle %2 after the dispense of "
                                         "cycle %3")
                              .arg(row)
                              .arg(record.cycle)
                              .arg(at.cycle));
            }
            ++run.captures;
            run.captureErrors += record.outcomeSeen && !record.success ? 1 : 0;
        }
        if (record.operation == closesCycle && record.success) {
            if (at.completed) {
                return refuse(QStringLiteral("row %1: cycle %2 is completed again, after row %3")
                                  .arg(row)
                                  .arg(record.cycle)
                                  .arg(at.completedRow));
            }
            at.completed = true;
            at.completedRow = row;
        }
    }
    run.cyclesDone = at.completed ? at.cycle : std::max(0, at.cycle - 1);
    run.nextCycle = at.next();
    run.cutShort = at.cycle > 0 && !at.completed;
    return run;
}

}  // namespace k7
