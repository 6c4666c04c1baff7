#include "status/earlier_run.h"

#include <set>

namespace k7 {

// A first version; the checks of a table that does not follow from one run come next.
EarlierRun summariseEarlierRun(const std::vector<CycleRecord>& records, bool captureMode) {
    EarlierRun earlier;
    std::set<int> completed;
    int lastStarted = 0;
    const CardOperation closesCycle =
        captureMode ? CardOperation::Capture : CardOperation::Dispense;
    for (const CycleRecord& record : records) {
        if (record.test == 0 || !record.marker.isEmpty()) {
            continue;
        }
        const bool capturesCards = record.command != QLatin1String("FC0");
        if (record.operation == CardOperation::Dispense && capturesCards != captureMode) {
            earlier.problem =
                QStringLiteral("holds a run in %1 mode, not in %2 mode")
                    .arg(capturesCards ? QStringLiteral("capture") : QStringLiteral("out"),
                         captureMode ? QStringLiteral("capture") : QStringLiteral("out"));
            return earlier;
        }
        earlier.test = record.test;
        const bool error = !record.success && record.outcomeSeen;
        if (record.operation == CardOperation::Dispense) {
            ++earlier.dispenses;
            earlier.dispenseErrors += error ? 1 : 0;
            lastStarted = std::max(lastStarted, record.cycle);
        } else {
            ++earlier.captures;
            earlier.captureErrors += error ? 1 : 0;
        }
        if (error) {
            earlier.lastErrorRecord = record.number;
        }
        if (record.operation == closesCycle && record.success) {
            completed.insert(record.cycle);
        }
    }
    earlier.cyclesDone = static_cast<int>(completed.size());
    earlier.cutShort = lastStarted > 0 && !completed.contains(lastStarted);
    earlier.nextCycle = earlier.cutShort ? lastStarted : lastStarted + 1;
    return earlier;
}

}  // namespace k7
