#include "unattended/endurance_records.h"

#include "platform/whole_file.h"
#include "status/junit_report.h"
#include "status/run_metrics.h"
#include "unattended/endurance_text.h"
#include "unattended/results_files.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <utility>

namespace k7 {

using enduranceText::nativePath;
using enduranceText::plural;
using enduranceText::reasonText;

namespace {

constexpr int kPassed = EnduranceExitStatus::kPassed;
constexpr int kSetupFailed = EnduranceExitStatus::kSetupFailed;
constexpr int kUsage = EnduranceExitStatus::kUsage;
// The metrics file is rewritten at least this often while the run goes on.
constexpr std::chrono::seconds kMetricsHeartbeat{5};

// Whether a file can be written as the run will write it, without changing it: an existing
// file is opened for appending, a new one is tried as a temporary file beside it. The system's
// reason when not, in its own words ("Read-only file system", "Permission denied").
std::optional<QString> writeProblem(const QString& path) {
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir()) {
        return QStringLiteral("the folder %1 does not exist").arg(nativePath(file.absolutePath()));
    }
    if (file.exists() && !file.isFile()) {
        return QStringLiteral("it is not a plain file");
    }
    if (file.exists()) {
        QFile existing(path);
        if (!existing.open(QIODevice::WriteOnly | QIODevice::Append)) {
            return existing.errorString();
        }
        return std::nullopt;
    }
    QTemporaryFile probe(file.absolutePath() + QStringLiteral("/.k7console-XXXXXX"));
    if (!probe.open()) {
        return probe.errorString();
    }
    return std::nullopt;
}

}  // namespace

EnduranceRecords::EnduranceRecords(const EnduranceOptions& options, const CycleRecords& records,
                                   Clock& clock, Hooks hooks)
    : options_(options), records_(records), clock_(clock), hooks_(std::move(hooks)) {}

EnduranceRecords::~EnduranceRecords() = default;

void EnduranceRecords::logMonitorText(const QString& more) {
    // The exchange logs a line in pieces ("RD: ", then the byte); the file takes whole lines,
    // one write each. No operator types into the log of a run without windows, so its lines all
    // end in CR LF already.
    logLine_ += more.toUtf8();
    const qsizetype end = logLine_.lastIndexOf("\r\n");
    if (end >= 0 && logFile_.isOpen()) {
        appendToLog(logLine_.left(end + 2));
        logLine_.remove(0, end + 2);
    }
}

void EnduranceRecords::syncIfDue() {
    csvFile_.syncIfDue();
    journal_.syncIfDue();
    logFile_.syncIfDue();
    // Rewritten now and then even when nothing is counted, so that a file that stops changing
    // means a run that stopped (the alerting rules' "stale" test).
    if (metrics_) {
        const bool heartbeat =
            std::chrono::steady_clock::now() - metricsWrittenAt_ >= kMetricsHeartbeat;
        if (metricsDue_ || heartbeat) {
            writeMetrics(metricsState_, heartbeat);
        }
    }
}

void EnduranceRecords::countInMetrics(const CycleRecord& record, int cyclesDone) {
    if (metrics_) {
        metrics_->add(record);
        metrics_->setCyclesDone(cyclesDone);
        writeMetrics(QStringLiteral("running"), false);
    }
}

void EnduranceRecords::setMetricsFailure(const QString& reason) {
    if (metrics_) {
        metrics_->setFailure(reason);
    }
}

QStringList EnduranceRecords::notWritten() const {
    QStringList paths;
    for (const QString& path : std::as_const(failedFiles_)) {
        paths.append(nativePath(path));
    }
    for (const QString& path : std::as_const(resultsFailing_)) {
        paths.append(nativePath(path));
    }
    return paths;
}

bool EnduranceRecords::outputsWritable() {
    bool writable = true;
    for (const QString& path : {options_.logPath, options_.csvPath, options_.junitPath,
                                options_.metricsPath, options_.chartPath}) {
        if (path.isEmpty()) {
            continue;
        }
        if (const std::optional<QString> problem = writeProblem(path)) {
            tellCannotWrite(path, reasonText(*problem));
            writable = false;
        }
    }
    return writable;
}

std::optional<int> EnduranceRecords::refuseExistingRecords() {
    std::optional<int> refused;
    // A results file is replaced whole: only an earlier one of its kind, whatever the options.
    const std::pair<ResultKind, QString> results[] = {{ResultKind::JUnit, options_.junitPath},
                                                      {ResultKind::Metrics, options_.metricsPath},
                                                      {ResultKind::Chart, options_.chartPath}};
    for (const auto& [kind, path] : results) {
        if (path.isEmpty()) {
            continue;
        }
        if (const std::optional<QString> holds = notAnEarlierResult(kind, path)) {
            hooks_.tell(QStringLiteral("%1 holds %2, not %3 of this console: name another file, "
                                       "or move it away; it is left as it is")
                            .arg(nativePath(path), *holds, resultKindName(kind)));
            refused = kUsage;
        }
    }
    if (options_.resume || options_.overwrite) {
        return refused;
    }
    for (const QString& path : {options_.csvPath, options_.logPath}) {
        const QFileInfo file(path);
        if (path.isEmpty() || !file.exists() || file.size() == 0) {
            continue;
        }
        // A file another run is writing is that run's, whatever it holds: the same command
        // started twice is told so, not asked to go on with or overwrite it.
        DurableFile probe;
        if (!probe.open(path, false)) {
            const std::optional<QString> held = probe.lock();
            probe.close();
            if (held) {
                tellCannotWrite(path, *held);
                refused = kSetupFailed;
                continue;
            }
        }
        QString holds = plural(file.size(), QStringLiteral("byte"), QStringLiteral("bytes"));
        if (path == options_.csvPath) {
            QFile table(path);
            if (table.open(QIODevice::ReadOnly)) {
                const CycleRecords::ReadBack read = CycleRecords::fromCsv(table.readAll());
                if (read.problem.isEmpty()) {
                    const EarlierRun run = summariseEarlierRun(read.records, true);
                    const EarlierRun outRun = summariseEarlierRun(read.records, false);
                    const bool out = !run.problem.isEmpty() && outRun.problem.isEmpty();
                    const EarlierRun& shown = out ? outRun : run;
                    holds = plural(static_cast<qint64>(read.records.size()),
                                   QStringLiteral("record"), QStringLiteral("records"));
                    if (shown.test > 0) {
                        holds += QStringLiteral(" of a run in %1 mode, %2 done")
                                     .arg(out ? QStringLiteral("out") : QStringLiteral("capture"),
                                          plural(shown.cyclesDone, QStringLiteral("cycle"),
                                                 QStringLiteral("cycles")));
                    }
                } else {
                    holds += QStringLiteral(", not a cycle table of this console");
                }
            }
        }
        hooks_.tell(QStringLiteral("%1 holds %2 already: add --resume to go on with that run, or "
                                   "--overwrite to start over; it is left as it is")
                        .arg(nativePath(path), holds));
        refused = refused.value_or(kUsage);
    }
    return refused;
}

std::optional<int> EnduranceRecords::readEarlierRun() {
    const QString path = options_.csvPath;
    if (csvFile_.size() == 0) {
        hooks_.tell(QStringLiteral("nothing to go on with in %1: the run starts at cycle 1")
                        .arg(nativePath(path)));
        return std::nullopt;
    }
    // Read through the locked handle: opening the file a second time and closing it would
    // drop the lock.
    const std::optional<QByteArray> content = csvFile_.readAll();
    if (!content) {
        hooks_.tell(QStringLiteral("cannot read %1").arg(nativePath(path)));
        return kSetupFailed;
    }
    const CycleRecords::ReadBack table = CycleRecords::fromCsv(*content);
    if (!table.problem.isEmpty()) {
        hooks_.tell(
            QStringLiteral("%1 is not a cycle table of this console (%2); it is left as it is")
                .arg(nativePath(path), table.problem));
        return kSetupFailed;
    }
    // The commands the killed run sent whose rows it did not write get theirs, the outcome
    // unknown.
    std::vector<CycleRecord> records = table.records;
    const AcceptedJournal::LeftOver left = journal_.leftOver(table.records);
    if (!left.problem.isEmpty()) {
        hooks_.tell(QStringLiteral("%1 is not what this console keeps beside a cycle table (%2); "
                                   "it is left as it is")
                        .arg(nativePath(journal_.path()), left.problem));
        return kSetupFailed;
    }
    records.insert(records.end(), left.records.cbegin(), left.records.cend());
    journalRows_ = left.rows;
    const EarlierRun earlier =
        summariseEarlierRun(records, options_.mode == EnduranceOptions::Mode::Capture);
    if (!earlier.problem.isEmpty()) {
        hooks_.tell(
            QStringLiteral("%1 %2; it is left as it is").arg(nativePath(path), earlier.problem));
        return kSetupFailed;
    }
    earlier_ = earlier;
    earlierRecords_ = records;
    if (table.completeLength < content->size()) {
        earlierTableLength_ = table.completeLength;
    }
    if (earlier.cyclesDone >= options_.quantity) {
        hooks_.tell(
            QStringLiteral("%1 already holds %2 of %3; nothing is left to run")
                .arg(nativePath(path), plural(earlier.cyclesDone, QStringLiteral("completed cycle"),
                                              QStringLiteral("completed cycles")))
                .arg(options_.quantity));
        return kPassed;
    }
    hooks_.tell(
        QStringLiteral("going on with %1: %2 done, %3 to run%4")
            .arg(nativePath(path),
                 plural(earlier.cyclesDone, QStringLiteral("cycle"), QStringLiteral("cycles")))
            .arg(options_.quantity - earlier.cyclesDone)
            .arg(earlier.cutShort ? QStringLiteral(" (cycle %1 was cut short and runs again)")
                                        .arg(earlier.nextCycle)
                                  : QString()));
    return std::nullopt;
}

std::optional<int> EnduranceRecords::openRecordFiles() {
    // Opened to append and locked, not emptied: nothing of an existing file changes before the
    // dispenser has been found.
    const std::pair<DurableFile*, QString> files[] = {{&csvFile_, options_.csvPath},
                                                      {&logFile_, options_.logPath}};
    for (const auto& [file, path] : files) {
        if (path.isEmpty()) {
            continue;
        }
        const bool existed = QFileInfo::exists(path);
        if (const std::optional<QString> failure = file->open(path, false)) {
            tellCannotWrite(path, reasonText(*failure));
            return kSetupFailed;
        }
        if (const std::optional<QString> held = file->lock()) {
            // Another run holds it: whatever it is, it is that run's file.
            file->close();
            tellCannotWrite(path, *held);
            return kSetupFailed;
        }
        if (!existed) {
            madeFiles_.append(path);
        }
    }
    // Two runs never write one results file; a copy a killed run left of it is removed once it
    // is ours.
    const QString results[] = {options_.junitPath, options_.metricsPath, options_.chartPath};
    for (int i = 0; i < 3; ++i) {
        if (results[i].isEmpty()) {
            continue;
        }
        if (const std::optional<QString> held = resultLocks_[i].take(results[i])) {
            tellCannotWrite(results[i], *held);
            return kSetupFailed;
        }
        removeStaleCopies(results[i]);
    }
    // Only the run that holds the table's lock opens the file beside it.
    if (csvFile_.isOpen()) {
        if (const std::optional<QString> failure = journal_.open(options_.csvPath)) {
            tellCannotWrite(journal_.path(), reasonText(*failure));
            return kSetupFailed;
        }
    }
    return std::nullopt;
}

bool EnduranceRecords::prepareRecordFiles() {
    if (csvFile_.isOpen()) {
        std::optional<QString> failure;
        if (!options_.resume) {
            failure = csvFile_.truncate(0);
        } else if (earlierTableLength_ >= 0) {
            // A row cut short by a crash is not a record; the next one starts where it began.
            failure = csvFile_.truncate(earlierTableLength_);
            if (!failure) {
                hooks_.tell(QStringLiteral("the last row of %1 was cut short and is left out")
                                .arg(nativePath(options_.csvPath)));
            }
        }
        if (!failure && csvFile_.size() == 0) {
            failure = csvFile_.append(CycleRecords::csvHeader());
        }
        if (!failure && !journalRows_.isEmpty()) {
            failure = csvFile_.append(journalRows_);
            if (!failure) {
                const qint64 rows = journalRows_.count('\n');
                hooks_.tell(QStringLiteral("%1 the last run sent had no row in %2: %3 now, the "
                                           "result unknown")
                                .arg(rows == 1 ? QStringLiteral("a command")
                                               : QStringLiteral("%1 commands").arg(rows),
                                     nativePath(options_.csvPath),
                                     rows == 1 ? QStringLiteral("it has one")
                                               : QStringLiteral("they have theirs")));
            }
        }
        if (failure) {
            fileFailed(options_.csvPath, *failure);
            return false;
        }
        // What it held is in the table now, or was of a table started over.
        if (const std::optional<QString> cleared = journal_.clear()) {
            fileFailed(journal_.path(), *cleared);
            return false;
        }
    }
    if (logFile_.isOpen() && !options_.resume) {
        if (const std::optional<QString> failure = logFile_.truncate(0)) {
            fileFailed(options_.logPath, *failure);
            return false;
        }
    }
    recordFilesReady_ = true;
    if (logFile_.isOpen() && !logHeld_.isEmpty()) {
        appendToLog(std::exchange(logHeld_, QByteArray()));
    }
    return failedFiles_.isEmpty();
}

void EnduranceRecords::removeFilesNotUsed() {
    // Removed while still locked, so that no other run can have started writing them.
    for (const QString& path : std::as_const(madeFiles_)) {
        if (QFileInfo(path).size() == 0) {
            QFile::remove(path);
        }
    }
    madeFiles_.clear();
    journal_.close();
    csvFile_.close();
    logFile_.close();
    for (ReplacedFileLock& lock : resultLocks_) {
        lock.release();
    }
}

QString EnduranceRecords::tellCannotWrite(const QString& path, const QString& reason,
                                          const QString& what) {
    const QString text = QStringLiteral("cannot write %1: %2").arg(nativePath(path), reason) + what;
    hooks_.tell(text);
    return text;
}

bool EnduranceRecords::isRecordFile(const QString& path) const {
    return path == options_.csvPath || path == options_.logPath ||
           (journal_.isOpen() && path == journal_.path());
}

void EnduranceRecords::fileFailed(const QString& path, const QString& reason) {
    if (!isRecordFile(path)) {
        // A results file (metrics, JUnit, chart) is written again later; the run goes on, and
        // ends with status 2 only when its last writing fails.
        if (!resultsFailing_.contains(path)) {
            resultsFailing_.insert(path);
            tellCannotWrite(path, reasonText(reason));
        }
        return;
    }
    if (failedFiles_.contains(path)) {
        return;
    }
    failedFiles_.append(path);
    QString what;
    if (path == options_.csvPath && unwrittenRecord_ > 0) {
        // The reports name the cycle that has no row, not the one that would have come next.
        const CycleRecord& record = unwrittenRow_;
        what = record.marker.isEmpty()
                   ? QStringLiteral(" (the row of the %1 (%2)%3)")
                         .arg(operationName(record.operation), record.command,
                              record.cycle > 0 ? QStringLiteral(" of cycle %1").arg(record.cycle)
                                               : QString())
                   : QStringLiteral(" (the %1 row)").arg(record.marker);
    }
    const QString text = tellCannotWrite(path, reasonText(reason), what);
    if (fileFailure_.isEmpty()) {
        fileFailure_ = text;
    }
    if (metrics_) {
        metrics_->setFailure(fileFailure_);
    }
    // A run that cannot keep its records does not go on unrecorded.
    if (hooks_.recordLost) {
        hooks_.recordLost();
    }
}

bool EnduranceRecords::writeRow(const CycleRecord& record) {
    if (!csvFile_.isOpen()) {
        return true;
    }
    if (failedFiles_.contains(options_.csvPath)) {
        return false;
    }
    if (const std::optional<QString> failure = csvFile_.append(records_.csvRow(record))) {
        if (unwrittenRecord_ == 0) {
            unwrittenRecord_ = record.number;
            unwrittenRow_ = record;
        }
        fileFailed(options_.csvPath, *failure);
        return false;
    }
    // Every command accepted has its row now: the journal is emptied. A command still under
    // way stays there.
    if (!records_.hasOpen(CardOperation::Dispense) && !records_.hasOpen(CardOperation::Capture)) {
        if (const std::optional<QString> failure = journal_.clear()) {
            fileFailed(journal_.path(), *failure);
        }
    }
    return true;
}

void EnduranceRecords::commandAccepted(const CycleRecord& open) {
    if (!journal_.isOpen() || !recordFilesReady_ || !failedFiles_.isEmpty()) {
        return;
    }
    CycleRecord unknown = open;
    unknown.outcomeSeen = false;
    unknown.success = false;
    unknown.duration = Clock::Micros(0);
    if (const std::optional<QString> failure = journal_.accepted(records_.csvRow(unknown))) {
        fileFailed(journal_.path(), *failure);
    }
}

void EnduranceRecords::closeFiles() {
    if (!logLine_.isEmpty() && recordFilesReady_) {
        appendToLog(std::exchange(logLine_, QByteArray()));
    }
    // Removed when empty while the table is still locked.
    if (const std::optional<QString> failure = journal_.close()) {
        fileFailed(journal_.path(), *failure);
    }
    if (const std::optional<QString> failure = csvFile_.close()) {
        fileFailed(options_.csvPath, *failure);
    }
    if (const std::optional<QString> failure = logFile_.close()) {
        fileFailed(options_.logPath, *failure);
    }
    for (ReplacedFileLock& lock : resultLocks_) {
        lock.release();
    }
}

void EnduranceRecords::replaceFile(const QString& path, const QByteArray& content) {
    if (const std::optional<FileWriteFailure> failure = writeWholeFile(path, content)) {
        fileFailed(path, failure->reason);
    } else if (resultsFailing_.remove(path)) {
        hooks_.tell(QStringLiteral("%1 is written again").arg(nativePath(path)));
    }
}

void EnduranceRecords::appendToLog(const QByteArray& bytes) {
    if (failedFiles_.contains(options_.logPath)) {
        return;
    }
    if (!recordFilesReady_) {
        // The detection's lines wait until the log may be started over.
        logHeld_ += bytes;
        return;
    }
    if (const std::optional<QString> failure = logFile_.append(bytes)) {
        fileFailed(options_.logPath, *failure);
    }
}

void EnduranceRecords::startMetrics(const QString& state) {
    metrics_ = std::make_unique<RunMetrics>(hooks_.describe());
    metrics_->setStallTimeout(options_.stallTimeoutSeconds);
    for (const CycleRecord& record : earlierRecords_) {
        metrics_->add(record);
    }
    metrics_->setCyclesDone(earlier_.cyclesDone);
    writeMetrics(state, true);
}

void EnduranceRecords::writeMetrics(const QString& state, bool atOnce) {
    if (!metrics_) {
        return;
    }
    metrics_->setState(state);
    const RunDescription run = hooks_.describe();
    metrics_->setReconnects(run.reconnects, run.secondsWithoutDevice);
    metricsState_ = state;
    metricsDue_ = true;
    // A textfile collector reads the file every few seconds: a record that comes within a
    // second of the last rewrite waits for the watch, so that a fast run does not spend its
    // time renaming files. In real time the records of a cycle are seconds apart.
    const auto now = std::chrono::steady_clock::now();
    if (atOnce || now - metricsWrittenAt_ >= std::chrono::seconds(1)) {
        metricsDue_ = false;
        metricsWrittenAt_ = now;
        metrics_->setUpdated(static_cast<double>(clock_.wallClock().toMSecsSinceEpoch()) / 1e3);
        // Replaced whole, so that a reader never sees half of it; not forced to the disk, as
        // figures that a power cut takes away are rewritten by the next run.
        replaceFile(options_.metricsPath, metrics_->text());
    }
}

void EnduranceRecords::writeNotStarted(const QString& reason) {
    if (!options_.metricsPath.isEmpty()) {
        startMetrics(QStringLiteral("failed"));
        metrics_->setFailure(reason);
        writeMetrics(QStringLiteral("failed"), true);
    }
    if (!options_.junitPath.isEmpty()) {
        replaceFile(options_.junitPath,
                    junitReport(hooks_.describe(), records_, {}, reason, Clock::Micros(0), false));
    }
}

void EnduranceRecords::writeResults(const QString& endReason, bool passed, bool started,
                                    const QHash<qint64, QStringList>& statusLines) {
    const CycleRecords& records = records_;
    if (!options_.junitPath.isEmpty()) {
        const Clock::Micros elapsed = clock_.monotonic() - records.testStartedAt();
        replaceFile(options_.junitPath,
                    junitReport(hooks_.describe(), records, statusLines, endReason,
                                started ? elapsed : Clock::Micros(0), passed, unwrittenRecord_));
    }
    if (!options_.chartPath.isEmpty()) {
        const std::optional<QString> failure =
            drawChart_ ? drawChart_(records, options_.chartPath)
                       : std::optional<QString>(QStringLiteral("no chart can be drawn here"));
        if (failure) {
            fileFailed(options_.chartPath, *failure);
        }
    }
}

}  // namespace k7
