#pragma once

#include "platform/clock.h"
#include "status/cycle_records.h"
#include "status/run_description.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace k7 {

// JUnit XML of one run: one <testsuite> (inside <testsuites>) and one <testcase> per cycle of
// `description.test` found in `records`, in cycle order.
//
// A cycle passes once it is complete: with a successful capture in the capture mode, with a
// successful dispense in the out mode. A cycle with a failed record fails with that record's
// status characters and Status lines (statusLinesByRecord, by record number; none when
// missing). A cycle started but neither complete nor failed, the command still open included,
// is an error: the run ended in it, for endReason, and it lasted until the run ended.
// elapsed: how long the run took, counted from its test's start (testStartedAt()).
// passed: false for a run that ended short of its quantity. When no cycle shows why (it stalled
// or was stopped between two cycles), the cycle it did not get to is an error, so that a
// reader who counts failures sees that the run did not pass.
QByteArray junitReport(const RunDescription& description, const CycleRecords& records,
                       const QHash<qint64, QStringList>& statusLinesByRecord,
                       const QString& endReason, Clock::Micros elapsed, bool passed = true);

}  // namespace k7
