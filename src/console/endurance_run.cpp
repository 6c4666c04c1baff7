/*
 * Drives the console's own forms through an unattended endurance test and reports how it went.
 * start() checks the options, reads back an earlier cycle table when resuming, opens the files,
 * connects, and clicks the automatic test under way. From then on the run only reacts:
 * recordAdded() stores each closed operation, watch() looks for a stall, and interrupt() or a
 * disabled Stop button leads through testEnded() to settle(). Every ending goes through finish(),
 * which fixes the status once. The flags started_, ending_, stalled_, interrupted_ and
 * finishedWith_ decide what each handler may still do.
 */
#include "console/endurance_run.h"

#include "console/console.h"
#include "console/headless_prompts.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/fakamain_controls.h"
#include "forms/monitor_log.h"
#include "link/serial_port.h"
#include "platform/timers.h"
#include "status/junit_report.h"
#include "status/run_metrics.h"
#include "status/statistics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>
#include <set>

namespace k7 {

namespace {

constexpr int kRedrawInterval = 1000;
constexpr int kSettleInterval = 100;
// How long the run waits for a movement under way to finish before it stops or ends: a
// dispense or capture takes a few seconds at most.
constexpr int kSettleTicks = 100;
// How often the run looks whether it still makes progress and whether its files are due to
// reach the disk.
constexpr int kWatchInterval = 250;

// The run has no other sign that the test is over than this button being disabled, so it is both
// what the run clicks to stop and what it watches.
const QString kStopButton = FakamainControls::AutostopK7;

// Only a count of exactly 1 takes the singular: 0 gives "0 cycles", 1 gives "1 cycle".
QString plural(qint64 count, const QString& one, const QString& many) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

// Where statistics yields no rate, the text for a rate of zero is shown instead.
QString rateOf(qint64 errors, qint64 commands) {
    const std::optional<qint64> hundredths =
        statistics::errorRateHundredths(static_cast<double>(errors), static_cast<double>(commands));
    return statistics::rateText(hundredths.value_or(0));
}

QString nativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

}  // namespace

// The three timers are created disabled, and start(), testEnded() and interrupt() enable them when
// needed. settleTimer_ gets no handler here because it serves two waits, each of which installs
// its own.
EnduranceRun::EnduranceRun(Console& console, HeadlessPrompts& prompts, TimerFactory& timers,
                           Options options, Output output, QObject* parent)
    : QObject(parent),
      console_(console),
      prompts_(prompts),
      options_(std::move(options)),
      output_(std::move(output)),
      redrawTimer_(timers.createTimer(QStringLiteral("endurance progress"))),
      settleTimer_(timers.createTimer(QStringLiteral("endurance settle"))),
      watchTimer_(timers.createTimer(QStringLiteral("endurance watch"))) {
    redrawTimer_->setEnabled(false);
    redrawTimer_->setInterval(kRedrawInterval);
    redrawTimer_->setHandler([this] { showProgress(false); });
    settleTimer_->setEnabled(false);
    settleTimer_->setInterval(kSettleInterval);
    watchTimer_->setEnabled(false);
    watchTimer_->setInterval(kWatchInterval);
    watchTimer_->setHandler([this] { watch(); });
    // What the prompts have to say goes through tell(), so that it gets the same prefix and clears
    // a progress line first. The handler holds this object's pointer.
    prompts_.tell = [this](const QString& line) { tell(line); };
}

// The prompts are only referenced and may outlive the run; without this their handler would call
// into a destroyed object.
EnduranceRun::~EnduranceRun() {
    prompts_.tell = {};
}

// Turns a compact setting into the texts of the four combo boxes, in the order baud, parity, data
// bits, stop bits that start() relies on. For example, 9600n81 becomes "9600 bits/s", "None", "8
// bits" and "1 bit". Anything else, such as an unlisted baud rate, gives no value.
std::optional<QStringList> EnduranceRun::settingsCombos(const QString& settings) {
    static const QRegularExpression pattern(
        QStringLiteral("^(1200|2400|4800|9600|19200|38400)([noeNOE])([78])([12])$"));
    const QRegularExpressionMatch match = pattern.match(settings);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QChar parity = match.captured(2).at(0).toLower();
    // The pattern lets through n, o and e only, so whatever is neither n nor o here is even
    // parity.
    const QString parityText = parity == QLatin1Char('n')   ? QStringLiteral("None")
                               : parity == QLatin1Char('o') ? QStringLiteral("Odd")
                                                            : QStringLiteral("Even");
    return QStringList{match.captured(1) + QStringLiteral(" bits/s"), parityText,
                       match.captured(3) + QStringLiteral(" bits"),
                       match.captured(4) == QLatin1String("1") ? QStringLiteral("1 bit")
                                                               : QStringLiteral("2 bits")};
}

QString EnduranceRun::modeName() const {
    return options_.mode == Mode::Capture ? QStringLiteral("capture") : QStringLiteral("out");
}

void EnduranceRun::tell(const QString& line) {
    // A progress line redrawn in place is cleared first, and drawn again at its next redraw.
    const QString clear =
        output_.interactive && progressShown_ ? QStringLiteral("\r\x1b[K") : QString();
    // Cleared even when the output is not interactive; showProgress() sets it again when it next
    // draws in place, and until then a second message does not erase the first one.
    progressShown_ = false;
    output_.write(clear + QStringLiteral("k7console: ") + line + QLatin1Char('\n'));
}

// Looks at every output path before anything is opened, created or emptied, so that one bad path
// ends the run with the other files untouched. It stops at the first problem and tells only that
// one. An empty path means that the output was not asked for.
bool EnduranceRun::filesWritable() {
    for (const QString& path : {options_.logPath, options_.csvPath, options_.junitPath,
                                options_.metricsPath, options_.chartPath}) {
        if (path.isEmpty()) {
            continue;
        }
        const QFileInfo file(path);
        const QFileInfo folder(file.absolutePath());
        QString problem;
        if (!folder.isDir()) {
            problem =
                QStringLiteral("the folder %1 does not exist").arg(nativePath(file.absolutePath()));
        } else if (file.exists() && !file.isFile()) {
            // An existing file needs write permission of its own; one still to be created needs a
            // folder that can be written to.
            problem = QStringLiteral("it is not a plain file");
        } else if (file.exists() ? !file.isWritable() : !folder.isWritable()) {
            problem = QStringLiteral("permission denied");
        }
        if (!problem.isEmpty()) {
            tell(QStringLiteral("cannot write %1: %2").arg(nativePath(path), problem));
            return false;
        }
    }
    return true;
}

// Reads the cycle table of a run to be resumed. No value means that start() may go on, either from
// the counts left in earlier_ or from cycle 1; a value is the status to end with, because the
// table cannot be used or nothing is left to do. The file is not changed until the checks on its
// content have passed.
std::optional<int> EnduranceRun::readEarlierRun() {
    const QString path = options_.csvPath;
    QFile file(path);
    if (!file.exists() || file.size() == 0) {
        tell(QStringLiteral("nothing to go on with in %1: the run starts at cycle 1")
                 .arg(nativePath(path)));
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        tell(QStringLiteral("cannot read %1: %2").arg(nativePath(path), file.errorString()));
        return kSetupFailed;
    }
    const CycleRecords::ReadBack table = CycleRecords::fromCsv(file.readAll());
    if (!table.problem.isEmpty()) {
        tell(QStringLiteral("%1 is not a cycle table of this console (%2); it is left as it is")
                 .arg(nativePath(path), table.problem));
        return kSetupFailed;
    }
    Earlier earlier;
    // A set, so that a cycle number that occurs twice, as after a cycle was run again, counts
    // once.
    std::set<int> completed;
    int lastStarted = 0;
    // A cycle is complete only with its last operation: the capture in capture mode, the dispense
    // in out mode.
    const CardOperation closesCycle =
        options_.mode == Mode::Capture ? CardOperation::Capture : CardOperation::Dispense;
    for (const CycleRecord& record : table.records) {
        // Records with test number 0 count neither toward the cycles nor in the mode check, but
        // they stay in the records handed on.
        if (record.test == 0) {
            continue;
        }
        // The table has no column read here for the mode; it is told from the dispense command,
        // where FC0 stands for out mode and any other for capture mode. Mixing the two would make
        // the completed cycles mean different things.
        const bool capturesCards = record.command != QLatin1String("FC0");
        if (record.operation == CardOperation::Dispense &&
            capturesCards != (options_.mode == Mode::Capture)) {
            tell(QStringLiteral("%1 holds a run in %2 mode, not in %3 mode; it is left as it is")
                     .arg(nativePath(path),
                          capturesCards ? QStringLiteral("capture") : QStringLiteral("out"),
                          modeName()));
            return kSetupFailed;
        }
        earlier.test = record.test;
        if (record.operation == CardOperation::Dispense) {
            ++earlier.dispenses;
            earlier.dispenseErrors += record.success ? 0 : 1;
            lastStarted = std::max(lastStarted, record.cycle);
        } else {
            ++earlier.captures;
            earlier.captureErrors += record.success ? 0 : 1;
        }
        if (record.operation == closesCycle && record.success) {
            completed.insert(record.cycle);
        }
    }
    earlier.cycles = static_cast<int>(completed.size());
    // In capture mode, with captures done for cycles 1 and 2 and a dispense only for cycle 3,
    // completed holds two numbers and lastStarted is 3, so cycle 3 was cut short and has to run
    // again.
    earlier.cutShort = lastStarted > 0 && !completed.contains(lastStarted);
    // Set before the returns below, since start() puts progress() into its closing message even
    // when nothing is left to run.
    earlier_ = earlier;
    earlierRecords_ = table.records;
    // A row cut short by a crash is not a record; the next one starts where it began.
    if (table.completeLength < file.size()) {
        // Closed before the resize, as it was opened for reading only. If 960 of 1000 bytes form
        // complete rows, the file shrinks to 960 and the next append begins a new row there.
        file.close();
        if (!file.resize(table.completeLength)) {
            tell(QStringLiteral("cannot write %1: %2").arg(nativePath(path), file.errorString()));
            return kSetupFailed;
        }
        tell(QStringLiteral("the last row of %1 was cut short and is left out")
                 .arg(nativePath(path)));
    }
    if (earlier.cycles >= options_.quantity) {
        tell(QStringLiteral("%1 already holds %2 of %3; nothing is left to run")
                 .arg(nativePath(path), plural(earlier.cycles, QStringLiteral("completed cycle"),
                                               QStringLiteral("completed cycles")))
                 .arg(options_.quantity));
        // A finished table still answers for its errors: 50 of 50 cycles with one failed capture
        // ends with kStoppedOnError, not kPassed.
        return earlier.dispenseErrors + earlier.captureErrors == 0 ? kPassed : kStoppedOnError;
    }
    tell(QStringLiteral("going on with %1: %2 done, %3 to run%4")
             .arg(nativePath(path),
                  plural(earlier.cycles, QStringLiteral("cycle"), QStringLiteral("cycles")))
             .arg(options_.quantity - earlier.cycles)
             .arg(earlier.cutShort
                      ? QStringLiteral(" (cycle %1 was cut short and runs again)").arg(lastStarted)
                      : QString()));
    return std::nullopt;
}

// Opens the cycle table and the log for appending records as they come. Returns the status to end
// with when either cannot be opened, and no value when both are ready or were not asked for.
std::optional<int> EnduranceRun::openRecordFiles() {
    // The log is continued only when the earlier table held records. A table with nothing but its
    // header is appended to, while the log starts afresh.
    const bool goOn = options_.resume && (!earlierRecords_.empty() || earlier_.test > 0);
    if (!options_.csvPath.isEmpty()) {
        // A missing or empty table counts as a new one even when resuming, so that it gets its
        // header row exactly once.
        const bool startEmpty = !options_.resume || !QFileInfo::exists(options_.csvPath) ||
                                QFileInfo(options_.csvPath).size() == 0;
        if (const std::optional<QString> failure = csvFile_.open(options_.csvPath, startEmpty)) {
            tell(QStringLiteral("cannot write %1: %2").arg(nativePath(options_.csvPath), *failure));
            return kSetupFailed;
        }
        if (startEmpty) {
            if (const std::optional<QString> failure = csvFile_.append(CycleRecords::csvHeader())) {
                tell(QStringLiteral("cannot write %1: %2")
                         .arg(nativePath(options_.csvPath), *failure));
                return kSetupFailed;
            }
        }
    }
    if (!options_.logPath.isEmpty()) {
        if (const std::optional<QString> failure = logFile_.open(options_.logPath, !goOn)) {
            tell(QStringLiteral("cannot write %1: %2").arg(nativePath(options_.logPath), *failure));
            return kSetupFailed;
        }
    }
    return std::nullopt;
}

// Tells the first failure only, as a full disk would otherwise repeat the message at every record.
// The test itself goes on; the flag stays set for the rest of the run, and finish() turns it into
// the exit status.
void EnduranceRun::fileFailed(const QString& path, const QString& reason) {
    if (!fileFailed_) {
        tell(QStringLiteral("cannot write %1: %2").arg(nativePath(path), reason));
    }
    fileFailed_ = true;
}

// Chooses between two causes: the port never opened, for which the recorded failure is used as it
// stands, or it opened and nothing answered, for which the port, its device if known, and the
// settings are named.
QString EnduranceRun::connectFailure(const QString& port) const {
    // The adapter's reason names the port, the device and the system's own words.
    const QString failure = console_.lastPortOpenFailure();
    if (!failure.isEmpty()) {
        return QStringLiteral("could not open the port: %1").arg(failure);
    }
    const std::optional<PortMap::Device> device = console_.comPortForm().device(options_.comNumber);
    const QString where =
        device ? QStringLiteral("%1 (%2)").arg(port, nativePath(device->path)) : port;
    return QStringLiteral("could not connect to the dispenser on %1 (%2): no dispenser answered")
        .arg(where, options_.settings);
}

// Returns a status when the run is over already, and no value while it goes on under the event
// loop and will end through finished(). The checks that need no hardware come first, so that a
// wrong option never reaches the dispenser. Those early endings pass false to finish(), which then
// leaves metrics, report and chart unwritten.
std::optional<int> EnduranceRun::start() {
    if (!filesWritable()) {
        return finish(kSetupFailed, QStringLiteral("nothing was run"), false);
    }
    const std::optional<QStringList> combos = settingsCombos(options_.settings);
    if (!combos) {
        tell(QStringLiteral("the settings \"%1\" are not usable; e.g. 9600n81 (1200 to 38400 "
                            "baud, parity n, o or e, 7 or 8 data bits, 1 or 2 stop bits)")
                 .arg(options_.settings));
        return finish(kSetupFailed, QStringLiteral("nothing was run"), false);
    }
    // The upper limit is the largest value of a signed 16-bit number.
    if (options_.quantity < 1 || options_.quantity > 32767) {
        tell(QStringLiteral("the quantity must be 1 to 32767"));
        return finish(kSetupFailed, QStringLiteral("nothing was run"), false);
    }
    if (options_.stallTimeoutSeconds < 1) {
        tell(QStringLiteral("the stall limit must be at least 1 second"));
        return finish(kSetupFailed, QStringLiteral("nothing was run"), false);
    }
    if (options_.resume) {
        if (options_.csvPath.isEmpty()) {
            tell(QStringLiteral("going on with a run needs the cycle table it left (--csv)"));
            return finish(kSetupFailed, QStringLiteral("nothing was run"), false);
        }
        if (const std::optional<int> ended = readEarlierRun()) {
            return finish(*ended,
                          *ended == kSetupFailed
                              ? QStringLiteral("nothing was run")
                              : QStringLiteral("nothing was run; ") + progress().text(),
                          false);
        }
    }
    // The files are open before the first command goes out: a run never starts that could not
    // keep its records.
    if (const std::optional<int> failed = openRecordFiles()) {
        return finish(*failed, QStringLiteral("nothing was run"), false);
    }

    // The earlier records must be in place before the test starts, so that the console carries on
    // with their test number and cycle numbers.
    CycleRecords& records = console_.cycleRecords();
    if (options_.resume && earlier_.test > 0) {
        records.continueRun(earlierRecords_, earlier_.test, earlier_.cycles);
    }
    // The number the console gives the test about to start, or that of the run gone on with.
    runTest_ = earlier_.test > 0 ? earlier_.test : records.latestTest() + 1;
    // A resumed run keeps the start time of its first record, so that the metrics and the report
    // describe one run and not its latest part.
    startedAt_ = earlierRecords_.empty() || !earlierRecords_.front().startedAt.isValid()
                     ? console_.clock().wallClock()
                     : earlierRecords_.front().startedAt;
    if (!options_.metricsPath.isEmpty()) {
        // description() reads runTest_ and startedAt_, so both have to be set by now.
        metrics_ = std::make_unique<RunMetrics>(description());
        for (const CycleRecord& record : earlierRecords_) {
            metrics_->add(record);
        }
        metrics_->setCyclesDone(earlier_.cycles);
        // This first write also proves that the metrics file can be replaced; a failure ends the
        // run here, before the console is started.
        writeMetrics(QStringLiteral("starting"), true);
        if (fileFailed_) {
            return finish(kSetupFailed, QStringLiteral("nothing was run"), false);
        }
    }

    console_.start();
    console_.aboutForm().click(AboutDialogControls::Command2);
    FakamainForm& form = console_.mainForm();
    // Each monitor line goes to the log as it is made. The log holds every exchange only with
    // "Record Data" on.
    if (logFile_.isOpen()) {
        form.setChecked(FakamainControls::Check1, true);
        connect(&console_.monitor(), &MonitorText::appended, this, [this](const QString& more) {
            // The exchange logs a line in pieces ("RD: ", then the byte); the file takes whole
            // lines, one write each. No operator types into the log of a run without windows,
            // so its lines all end in CR LF already.
            logLine_ += more.toUtf8();
            // With "RD: 6", CR LF and "SD: " in the buffer, end is 5: the first 7 bytes are
            // written and "SD: " waits for its rest. What never gets its line end is written by
            // closeFiles().
            const qsizetype end = logLine_.lastIndexOf("\r\n");
            if (end >= 0) {
                appendToLog(logLine_.left(end + 2));
                logLine_.remove(0, end + 2);
            }
        });
    }

    const QString port = QStringLiteral("COM%1").arg(options_.comNumber);
    // Fills in the port dialog when it opens within the click below. The handler refers to two
    // local variables of this method, which is why it is taken away again right after the click.
    prompts_.onModal = [&port, &combos](Form& dialog) {
        dialog.setText(ComPortSetK7Controls::PortCombo, port);
        dialog.setText(ComPortSetK7Controls::BaudCombo, combos->at(0));
        dialog.setText(ComPortSetK7Controls::ParityCombo, combos->at(1));
        dialog.setText(ComPortSetK7Controls::DatabitCombo, combos->at(2));
        dialog.setText(ComPortSetK7Controls::StopbitCombo, combos->at(3));
        dialog.click(ComPortSetK7Controls::Command1);
    };
    form.click(FakamainControls::ComSetK7);
    prompts_.onModal = {};
    // An open port is not enough: the console must also have started TimerK7. If either is
    // missing, the run ends as not connected.
    if (!console_.port().isOpen() || !console_.TimerK7().isEnabled()) {
        const QString reason = form.text(FakamainControls::StatusBarLine);
        // The status bar's line is told only when no failure to open the port was recorded;
        // otherwise connectFailure() words the cause and the two would repeat each other.
        if (!reason.isEmpty() && console_.lastPortOpenFailure().isEmpty()) {
            tell(reason);
        }
        return finish(kSetupFailed, connectFailure(port));
    }
    connected_ = true;
    writeMetrics(QStringLiteral("running"), true);
    // The console is given only what is left: of 500 cycles with 120 done it runs 380. Its
    // AutoCount therefore starts from nothing, and whatever reports a total has to add
    // earlier_.cycles.
    const int toRun = options_.quantity - earlier_.cycles;
    tell(QStringLiteral("dispenser found on %1; %2 in %3 mode")
             .arg(port, plural(toRun, QStringLiteral("cycle"), QStringLiteral("cycles")),
                  modeName()));

    form.setChecked(FakamainControls::CheckK71, true);
    form.click(FakamainControls::CheckK71);
    form.setText(FakamainControls::TextK71, QString::number(toRun));
    form.setChecked(FakamainControls::OptionK72_0, options_.mode == Mode::Capture);
    form.setChecked(FakamainControls::OptionK72_1, options_.mode == Mode::Out);

    // Stop being disabled while the test runs is taken as its end, whether an error, the last
    // cycle or a click on Stop caused it. The guards let this through once and ignore changes made
    // before the test started.
    connect(&form, &Form::controlChanged, this, [this, &form](const QString& name) {
        if (started_ && !ending_ && name == kStopButton && !form.isEnabled(kStopButton)) {
            testEnded();
        }
    });
    connect(&records, &CycleRecords::recordAdded, this, &EnduranceRun::recordAdded);

    // Set before the click that starts the test, because the console may record an operation or
    // end the test within that click, and the handlers ignore what comes while started_ is false.
    started_ = true;
    runStartedAt_ = console_.clock().monotonic();
    // The stall limit first runs from the start of the test, so that a first dispense that never
    // ends is noticed too.
    lastCountedAt_ = runStartedAt_;
    activityAtLastCount_ = console_.diagnostics().activity();
    watchTimer_->setEnabled(true);
    form.click(FakamainControls::AutofakaK7);
    if (!console_.state().AutoRunning && !ending_) {
        // The test waits in vain for a dispense the dispenser would not take.
        started_ = false;
        // With started_ false again, the click on Stop is not taken for the end of a running test,
        // and finish() can give the reason directly.
        tell(QStringLiteral("the dispenser did not accept the first dispense"));
        form.click(kStopButton);
        return finish(kStoppedOnError, QStringLiteral("the test did not start"));
    }
    if (output_.interactive) {
        redrawTimer_->setEnabled(true);
        showProgress(false);
    }
    // Has a value only if the run ended within the calls above; a test that is merely ending is
    // still to be closed by settle().
    return finishedWith_;
}

// Handles each closed dispense or capture: the row goes to the table first, then the metrics, the
// stall clock and the time estimate are brought up to date. A failed write is noted and does not
// stop the test.
void EnduranceRun::recordAdded() {
    const CycleRecords& records = console_.cycleRecords();
    const CycleRecord& last = records.at(records.size() - 1);
    if (csvFile_.isOpen()) {
        if (const std::optional<QString> failure = csvFile_.append(records.csvRow(last))) {
            fileFailed(options_.csvPath, *failure);
        }
    }
    if (metrics_) {
        metrics_->add(last);
        metrics_->setCyclesDone(earlier_.cycles + console_.state().AutoCount);
        writeMetrics(QStringLiteral("running"), false);
    }
    const Clock::Micros now = console_.clock().monotonic();
    // A failed operation also counts as progress here; the stall watch asks only whether anything
    // is being closed at all. The activity is kept so that stall() can tell what the line carried
    // since.
    lastCountedAt_ = now;
    activityAtLastCount_ = console_.diagnostics().activity();
    if (!last.success) {
        // The Status list tells what went wrong once the interpreter is through with the
        // reply; it is read when the handler has ended.
        statusLinesPendingFor_ = last.number;
        // An error ends the test: no time is left to estimate.
        estimate_.reset();
    }
    const CardOperation closesCycle =
        options_.mode == Mode::Capture ? CardOperation::Capture : CardOperation::Dispense;
    // A failure ends the cycle in either mode. In capture mode a good dispense does not, so output
    // that is not interactive gets no line for it.
    const bool cycleEnded = !last.success || last.operation == closesCycle;
    if (cycleEnded && last.success) {
        const int done = console_.state().AutoCount;
        // Held at zero, as the count may not push the time left below nothing.
        const int left = std::max(0, options_.quantity - earlier_.cycles - done);
        if (done > 0) {
            // Mean time per cycle of this run times the cycles left: 4 cycles in 60 s with 6 left
            // give 90 s. The time of an earlier run is not part of it, and done is above zero, so
            // the division is defined.
            estimate_ = Clock::Micros((now - runStartedAt_).count() / done * left);
            estimatedAt_ = now;
        }
    }
    showProgress(cycleEnded);
}

// Adds the counts of the earlier run to those read from the main form's labels. Before the test
// starts, the labels and the clock are left out, and only the earlier figures show.
TestProgress EnduranceRun::progress() const {
    TestProgress progress = console_.testProgress();
    const FakamainForm& form = console_.mainForm();
    const auto counted = [&form](const QString& label) {
        return static_cast<qint64>(statistics::leadingNumber(form.text(label)));
    };
    const qint64 dispenses =
        earlier_.dispenses + (started_ || ending_ ? counted(FakamainControls::LabelK75) : 0);
    const qint64 dispenseErrors =
        earlier_.dispenseErrors + (started_ || ending_ ? counted(FakamainControls::LabelK77) : 0);
    const qint64 captures =
        earlier_.captures + (started_ || ending_ ? counted(FakamainControls::LabelK712) : 0);
    const qint64 captureErrors =
        earlier_.captureErrors + (started_ || ending_ ? counted(FakamainControls::LabelK710) : 0);
    progress.done = earlier_.cycles + (started_ || ending_ ? console_.state().AutoCount : 0);
    progress.quantity = options_.quantity;
    progress.dispenseErrors = QString::number(dispenseErrors);
    // The rate is worked out from the summed counts, as two rates cannot be averaged: 1 error in
    // 100 and 1 in 300 make 2 in 400, which is 0.5 %.
    progress.dispenseRate = rateOf(dispenseErrors, dispenses);
    progress.captureErrors = QString::number(captureErrors);
    progress.captureRate = rateOf(captureErrors, captures);
    const Clock::Micros now = console_.clock().monotonic();
    progress.elapsed = started_ || ending_ ? now - runStartedAt_ : Clock::Micros(0);
    // Counted down between cycles from the estimate made when the latest one ended; none once
    // the run is stopping.
    progress.remaining.reset();
    if (estimate_ && !ending_ && !interrupted_ && !stalled_) {
        // An estimate of 90 s made 20 s ago shows 70 s. A cycle that takes longer than expected
        // holds it at zero rather than letting it turn negative.
        progress.remaining = std::max(Clock::Micros(0), *estimate_ - (now - estimatedAt_));
    }
    return progress;
}

// Interactive output redraws one line in place; other output gets a line of its own only when a
// cycle ended, so that a log of it stays short. After finish() nothing is drawn any more, which
// keeps the summary last.
void EnduranceRun::showProgress(bool cycleEnded) {
    if (finishedWith_) {
        return;
    }
    const QString text = progress().text();
    if (output_.interactive) {
        // The line is written over the old one from its start, and the escape sequence clears what
        // a longer predecessor left behind it.
        output_.write(QStringLiteral("\r") + text + QStringLiteral("\x1b[K"));
        progressShown_ = true;
    } else if (cycleEnded) {
        output_.write(text + QLatin1Char('\n'));
    }
}

QString EnduranceRun::interruptReason() const {
    return interruptStatus_ == kTerminated ? QStringLiteral("terminated by SIGTERM")
                                           : QStringLiteral("interrupted by Ctrl-C");
}

// Stores the Status list for the failed record that recordAdded() noted. Must not be called from
// that handler, where the list is not yet complete; watch() and settle() call it from their
// timers. The number is set back to 0, which stands for none pending, so a later call cannot
// overwrite the lines.
void EnduranceRun::keepStatusLines() {
    if (statusLinesPendingFor_ != 0) {
        statusLinesByRecord_.insert(std::exchange(statusLinesPendingFor_, 0),
                                    console_.mainForm().items(FakamainControls::ListK71));
    }
}

// Files, due metrics and Status lines are looked after on every tick, even while the run is
// ending; only the stall check is limited to a test that is really running.
void EnduranceRun::watch() {
    csvFile_.syncIfDue();
    logFile_.syncIfDue();
    if (metricsDue_ && metrics_) {
        writeMetrics(QStringLiteral("running"), false);
    }
    keepStatusLines();
    if (!started_ || ending_ || stalled_ || finishedWith_) {
        return;
    }
    const Clock::Micros limit = std::chrono::seconds(options_.stallTimeoutSeconds);
    // Each closed operation starts the limit anew. With 60 seconds set, the run stalls at the
    // first tick at which 60 seconds or more have passed without one.
    if (console_.clock().monotonic() - lastCountedAt_ >= limit) {
        stall();
    }
}

// Names the step for the stall message. A command whose end is awaited comes before a step timer
// that is running, so the text tells what the run is really held up by.
QString EnduranceRun::stepUnderWay() const {
    const MainWindowState& state = console_.state();
    const QString dispenseCommand =
        options_.mode == Mode::Capture ? QStringLiteral("DC") : QStringLiteral("FC0");
    if (state.DispensePending) {
        return QStringLiteral("waiting for the dispense (%1) to end").arg(dispenseCommand);
    }
    if (state.CapturePending) {
        return QStringLiteral("waiting for the capture (CP) to end");
    }
    if (console_.shoukatimeK7().isEnabled()) {
        return QStringLiteral("the capture step (RF, then CP for the card at the door)");
    }
    if (console_.fakatimeK71().isEnabled() || console_.fakatimeK72().isEnabled()) {
        return QStringLiteral("sending the next dispense (%1)").arg(dispenseCommand);
    }
    return QStringLiteral("between two steps");
}

// Ends a test that no longer gets anywhere. It compares the line's activity with that at the
// latest record, words the reason, and then either finishes at once or presses Stop and leaves the
// rest to testEnded() and settle().
void EnduranceRun::stall() {
    // Set first: it keeps watch() from reporting the stall again, drops the estimate from the
    // progress, and makes settle() end without waiting for the movement.
    stalled_ = true;
    const LineDiagnostics::Activity& now = console_.diagnostics().activity();
    const LineDiagnostics::Activity& then = activityAtLastCount_;
    // The counters run since the console connected, so only their growth since the latest record
    // says what happened during the stall: 12 silences now and 9 then mean 3.
    const qint64 silences = now.silences - then.silences;
    const qint64 naks = now.naks - then.naks;
    const qint64 garbled =
        now.otherAnswers - then.otherAnswers + now.repliesNotUnderstood - then.repliesNotUnderstood;
    const qint64 statuses = now.statusReplies - then.statusReplies;
    const qint64 moving = now.movingStatuses - then.movingStatuses;

    QStringList meanwhile;
    if (silences > 0) {
        meanwhile.append(plural(silences, QStringLiteral("command met silence"),
                                QStringLiteral("commands met silence")));
    }
    if (naks > 0) {
        meanwhile.append(plural(naks, QStringLiteral("NAK"), QStringLiteral("NAKs")));
    }
    if (garbled > 0) {
        meanwhile.append(plural(garbled, QStringLiteral("answer not understood"),
                                QStringLiteral("answers not understood")));
    }
    if (statuses > 0) {
        meanwhile.append(
            plural(statuses, QStringLiteral("status reply"), QStringLiteral("status replies")) +
            QStringLiteral(", %1 with a movement under way").arg(moving));
    }
    if (meanwhile.isEmpty()) {
        meanwhile.append(QStringLiteral("nothing was sent"));
    }
    // A dispenser that still answers but never finishes its movement is a dispenser error; a
    // line that has stopped carrying anything usable is as good as lost.
    using Answer = LineDiagnostics::Activity::Answer;
    // Both conditions are needed: the latest answer was an acknowledgement and at least one status
    // reply was read since the latest record. Replies from before the stall do not count.
    const bool answering = now.lastAnswer == Answer::Acknowledge && statuses > 0;
    stallStatus_ = answering ? kStoppedOnError : kSetupFailed;
    const QString lastStatus = now.lastStatus.isEmpty()
                                   ? QStringLiteral("no status reply read")
                                   : QStringLiteral("last status %1").arg(now.lastStatus);
    // Put together before Stop is pressed, because Stop's own exchange with the dispenser would
    // change the counters and the step it describes.
    stallReason_ = QStringLiteral("stalled: nothing counted for %1 while %2; meanwhile %3; %4")
                       .arg(plural(options_.stallTimeoutSeconds, QStringLiteral("second"),
                                   QStringLiteral("seconds")),
                            stepUnderWay(), meanwhile.join(QStringLiteral(", ")), lastStatus);
    if (now.lastAnswer == Answer::Silence) {
        // Stop's status read would only wait for a dispenser that no longer answers.
        tell(QStringLiteral("nothing counted for %1 and the dispenser is silent: ending")
                 .arg(plural(options_.stallTimeoutSeconds, QStringLiteral("second"),
                             QStringLiteral("seconds"))));
        finish(stallStatus_, stallReason_);
        return;
    }
    tell(QStringLiteral("nothing counted for %1: stopping")
             .arg(plural(options_.stallTimeoutSeconds, QStringLiteral("second"),
                         QStringLiteral("seconds"))));
    // If this disables the button, testEnded() runs within the click and sets ending_, which the
    // next line checks.
    console_.mainForm().click(kStopButton);
    if (!ending_) {
        // Stop had nothing to end (the test had ended already).
        finish(stallStatus_, stallReason_);
    }
}

// The first interrupt stops the test in an orderly way; a second one, or one before the test has
// started, ends the run at once. After the run has finished it does nothing.
void EnduranceRun::interrupt(int exitStatus) {
    if (finishedWith_) {
        return;
    }
    if (!interrupted_) {
        // The first signal decides the exit status: a SIGTERM after Ctrl-C hastens the end but
        // still reports the Ctrl-C.
        interruptStatus_ = exitStatus;
    }
    const QString how = interruptReason();
    if (interrupted_ || !started_) {
        interrupted_ = true;
        finish(interruptStatus_, how);
        return;
    }
    interrupted_ = true;
    // The test is ending already, so there is nothing to press; settle() finds interrupted_ set
    // and reports the interrupt in place of its other results.
    if (ending_) {
        return;
    }
    const QString again = interruptStatus_ == kTerminated
                              ? QStringLiteral("a second SIGTERM ends at once")
                              : QStringLiteral("Ctrl-C again ends at once");
    const MainWindowState& state = console_.state();
    // A card on its way to the door is let through, so that Stop finds it there and captures
    // it; ending in the middle of a dispense would leave it at the door.
    if (state.DispensePending && options_.mode == Mode::Capture) {
        tell(QStringLiteral("%1: stopping once the card under way reaches the door (%2)")
                 .arg(how, again));
        settleTicks_ = 0;
        settleTimer_->setHandler([this] {
            // Returns on up to 99 ticks while the dispense is pending; on the 100th Stop is
            // pressed even if the card has not arrived, so that a lost reply cannot hold up the
            // end.
            if (console_.state().DispensePending && ++settleTicks_ < kSettleTicks) {
                return;
            }
            // Must come before the click: Stop leads to testEnded(), which gives this same timer
            // the settle handler and enables it. Disabled afterwards, the timer would never call
            // settle() and the run would not end.
            settleTimer_->setEnabled(false);
            console_.mainForm().click(kStopButton);
        });
        settleTimer_->setEnabled(true);
        return;
    }
    tell(QStringLiteral("%1: stopping (%2)").arg(how, again));
    console_.mainForm().click(kStopButton);
}

// Called when Stop is disabled. It only marks the run as ending and starts the wait; settle()
// judges the outcome.
void EnduranceRun::testEnded() {
    ending_ = true;
    redrawTimer_->setEnabled(false);
    // Stop may have sent a capture for a card left at the door; its outcome is awaited so that
    // the cycle table has it. The check runs from the event loop, after the handler that
    // stopped the test has ended.
    settleTicks_ = 0;
    settleTimer_->setHandler([this] { settle(); });
    settleTimer_->setEnabled(true);
}

// Searches from the newest record back to the latest failure and describes it. Without a failed
// record the text is empty, and the caller's reason stands alone.
QString EnduranceRun::errorDetails() const {
    const CycleRecords& records = console_.cycleRecords();
    for (qsizetype i = records.size() - 1; i >= 0; --i) {
        const CycleRecord& record = records.at(i);
        if (record.success) {
            continue;
        }
        QString details =
            QStringLiteral(": the %1 (%2) of cycle %3 failed with status %4")
                .arg(operationName(record.operation), record.command)
                .arg(record.cycle)
                .arg(record.status.isEmpty() ? QStringLiteral("(none)") : record.status);
        QStringList lines = statusLinesByRecord_.value(record.number);
        // No lines were kept for this record, so the list as it is now has to do.
        if (lines.isEmpty()) {
            lines = console_.mainForm().items(FakamainControls::ListK71);
        }
        if (!lines.isEmpty()) {
            details += QStringLiteral("; Status: ") + lines.join(QStringLiteral(" / "));
        }
        return details;
    }
    return QString();
}

// Waits until no dispense or capture is pending, then picks the reason for the end. The wait is
// cut off by a stall, a closed port or the 100th tick. The order of the cases matters: an
// interrupt outranks a stall, and both outrank a lost connection, which in turn outranks the count
// of cycles.
void EnduranceRun::settle() {
    const MainWindowState& state = console_.state();
    const bool underWay = state.CapturePending || state.DispensePending;
    if (!stalled_ && underWay && console_.port().isOpen() && ++settleTicks_ < kSettleTicks) {
        return;
    }
    settleTimer_->setEnabled(false);
    keepStatusLines();
    if (interrupted_) {
        finish(interruptStatus_, interruptReason());
    } else if (stalled_) {
        finish(stallStatus_, stallReason_);
    } else if (!console_.port().isOpen()) {
        finish(kSetupFailed, QStringLiteral("the connection to the dispenser was lost"));
    } else {
        const TestProgress done = progress();
        // progress() includes the earlier run, so a resumed run passes only if neither part had an
        // error and the cycles of both together reach the quantity.
        const bool noErrors =
            done.dispenseErrors == QLatin1String("0") && done.captureErrors == QLatin1String("0");
        if (noErrors && done.done >= options_.quantity) {
            finish(kPassed, options_.quantity == 1
                                ? QStringLiteral("the 1 cycle done")
                                : QStringLiteral("all %1 cycles done").arg(options_.quantity));
        } else {
            finish(kStoppedOnError,
                   QStringLiteral("stopped on a dispenser error") + errorDetails());
        }
    }
}

// Writes out the last piece of log that had no line end and closes both files. The result covers
// the whole run: it is false if any file failed at any time, not just while closing.
bool EnduranceRun::closeFiles() {
    if (!logLine_.isEmpty()) {
        appendToLog(std::exchange(logLine_, QByteArray()));
    }
    if (const std::optional<QString> failure = csvFile_.close()) {
        fileFailed(options_.csvPath, *failure);
    }
    if (const std::optional<QString> failure = logFile_.close()) {
        fileFailed(options_.logPath, *failure);
    }
    return !fileFailed_;
}

RunDescription EnduranceRun::description() const {
    RunDescription run;
    run.port = QStringLiteral("COM%1").arg(options_.comNumber);
    if (const std::optional<PortMap::Device> device =
            console_.comPortForm().device(options_.comNumber)) {
        run.device = device->path;
    }
    run.mode = modeName();
    run.quantity = options_.quantity;
    run.test = runTest_;
    run.startedAt = startedAt_;
    return run;
}

void EnduranceRun::replaceFile(const QString& path, const QByteArray& content) {
    if (const std::optional<FileWriteFailure> failure = writeWholeFile(path, content)) {
        fileFailed(path, failure->reason);
    }
}

void EnduranceRun::appendToLog(const QByteArray& bytes) {
    if (const std::optional<QString> failure = logFile_.append(bytes)) {
        fileFailed(options_.logPath, *failure);
    }
}

// Sets the state and rewrites the metrics file, at once or when the last rewrite is at least a
// second old. Otherwise the new figures stay marked as due, and watch() writes them on a later
// tick. Does nothing if no metrics were asked for.
void EnduranceRun::writeMetrics(const QString& state, bool atOnce) {
    if (!metrics_) {
        return;
    }
    metrics_->setState(state);
    metricsDue_ = true;
    // A textfile collector reads the file every few seconds: a record that comes within a
    // second of the last rewrite waits for the watch, so that a fast run does not spend its
    // time renaming files. In real time the records of a cycle are seconds apart.
    const auto now = std::chrono::steady_clock::now();
    if (atOnce || now - metricsWrittenAt_ >= std::chrono::seconds(1)) {
        // Cleared before the write, so that a failed one is not tried again at every tick of the
        // watch; the next record marks it due anew.
        metricsDue_ = false;
        metricsWrittenAt_ = now;
        // Replaced by a rename, so that a reader never sees half of it; not forced to the disk,
        // as figures that a power cut takes away are rewritten by the next run.
        const QString temporary = options_.metricsPath + QStringLiteral(".tmp");
        QFile file(temporary);
        const QByteArray text = metrics_->text();
        std::error_code renameFailure;
        // The flush belongs to the check: a full disk may show only when the buffered bytes are
        // handed to the system.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(text) != text.size() || !file.flush()) {
            fileFailed(options_.metricsPath, file.errorString());
            file.remove();
            return;
        }
        file.close();
        // QFile::rename refuses to replace an existing file, which the metrics file is from its
        // second write on; std::filesystem::rename replaces it.
        std::filesystem::rename(QFile::encodeName(temporary).toStdString(),
                                QFile::encodeName(options_.metricsPath).toStdString(),
                                renameFailure);
        if (renameFailure) {
            fileFailed(options_.metricsPath, QString::fromStdString(renameFailure.message()));
            QFile::remove(temporary);
        }
    }
}

// Writes the report and the chart, each only if a path was given. A failure of one is noted and
// does not keep the other from being written.
void EnduranceRun::writeResults(const QString& endReason, bool passed) {
    const CycleRecords& records = console_.cycleRecords();
    if (!options_.junitPath.isEmpty()) {
        const Clock::Micros elapsed = console_.clock().monotonic() - records.testStartedAt();
        replaceFile(options_.junitPath,
                    junitReport(description(), records, statusLinesByRecord_, endReason,
                                started_ || ending_ ? elapsed : Clock::Micros(0), passed));
    }
    if (!options_.chartPath.isEmpty()) {
        // The drawing function is optional. A chart asked for without one counts as a file that
        // could not be written, and so reaches the exit status.
        const std::optional<QString> failure =
            drawChart_ ? drawChart_(records, options_.chartPath)
                       : std::optional<QString>(QStringLiteral("no chart can be drawn here"));
        if (failure) {
            fileFailed(options_.chartPath, *failure);
        }
    }
}

// The one way out of a run, whatever ended it. Timers are stopped first, then the console is
// closed, then the results are written and the files closed, and last the summary is told and
// finished() emitted. A later call changes nothing and returns the first status.
int EnduranceRun::finish(int status, const QString& reason, bool saveFiles) {
    if (finishedWith_) {
        return *finishedWith_;
    }
    redrawTimer_->setEnabled(false);
    settleTimer_->setEnabled(false);
    watchTimer_->setEnabled(false);
    if (started_ || ending_) {
        // Nothing more goes to the dispenser or into the log.
        console_.mainWindowClosedByOperator();
    }
    if (saveFiles) {
        // The first match counts: a run that stalled is called stalled even if it was interrupted
        // as well. What is left after the named statuses is a setup failure, called "lost" if the
        // dispenser had been found and "failed" if not.
        const QString state = status == kPassed ? QStringLiteral("passed")
                              : stalled_        ? QStringLiteral("stalled")
                              : status == kInterrupted || status == kTerminated
                                  ? QStringLiteral("interrupted")
                              : status == kStoppedOnError ? QStringLiteral("failed")
                              : connected_                ? QStringLiteral("lost")
                                                          : QStringLiteral("failed");
        writeMetrics(state, true);
        writeResults(reason, status == kPassed);
    }
    // Closing can bring out a write error of its own, so the exit status is settled only now: a
    // run that passed but could not keep its files ends with kSetupFailed. Where no results were
    // to be saved, the status stands.
    if (!closeFiles() && saveFiles) {
        status = kSetupFailed;
    }
    QString summary = reason;
    if (started_ || ending_) {
        summary += QStringLiteral("; ") + progress().text();
    }
    tell(summary);
    // Replies the console let pass although something was wrong with them; the line names the
    // latest and counts them all.
    if (connected_ && console_.diagnostics().oddReplies() > 0) {
        tell(QStringLiteral("odd replies on the line: ") + console_.diagnostics().line());
    }
    // Set before the signal, so that a receiver that calls back into the run finds it finished and
    // cannot end it a second time.
    finishedWith_ = status;
    emit finished(status);
    return status;
}

}  // namespace k7
