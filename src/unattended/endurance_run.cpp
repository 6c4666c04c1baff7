// The unattended run: the command line's options checked, the records opened and locked, the
// dispenser found as "Comm Setup" and OK do, the card path cleared, the automatic test started
// and followed through the console's published state until it ends, and the exit status. A
// device that goes away may be waited for. The jobs it ties together live beside it: the
// options, the records, the progress, the stall watch, the clearing of the card path, the wait
// for a device that went away and the ending.
#include "unattended/endurance_run.h"

#include "config/line_settings.h"
#include "console/console.h"
#include "console/headless_prompts.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/fakamain_controls.h"
#include "platform/timers.h"
#include "unattended/endurance_text.h"

#include <utility>

namespace k7 {

using enduranceText::nativePath;
using enduranceText::plural;
using enduranceText::reasonText;

namespace {

constexpr int kRedrawInterval = 1000;
// How often the run looks whether it still makes progress and whether its files are due to
// reach the disk.
constexpr int kWatchInterval = 250;

}  // namespace

EnduranceRun::EnduranceRun(Console& console, HeadlessPrompts& prompts, TimerFactory& timers,
                           Options options, Output output, QObject* parent)
    : QObject(parent),
      console_(console),
      published_(console.readModel()),
      prompts_(prompts),
      options_(std::move(options)),
      progress_(options_, std::move(output)),
      files_(options_, console.readModel().records(), console.clock(),
             EnduranceRecords::Hooks{[this](const QString& line) { tell(line); },
                                     [this] { recordLost(); }, [this] { return description(); }}),
      redrawTimer_(timers.createTimer(QStringLiteral("endurance progress"))),
      watchTimer_(timers.createTimer(QStringLiteral("endurance watch"))),
      stepTimer_(timers.createTimer(QStringLiteral("endurance step"))),
      clearing_(published_, console.mainForm(), options_,
                PathClearing::Hooks{[this](const QString& line) { tell(line); },
                                    [this](const QString& codes, Clock::Micros lookedAt) {
                                        files_.writeRow(console_.cycleRecords().marker(
                                            QStringLiteral("recovery"), progress_.cyclesDone() + 1,
                                            Clock::Micros(0), codes));
                                        stallWatch_.restartAt(lookedAt);
                                    }}),
      ending_(published_, console.mainForm(), options_, stallWatch_, files_, progress_,
              RunEnding::Hooks{[this]() -> std::optional<int> {
                                   if (!interrupted_) {
                                       return std::nullopt;
                                   }
                                   return interruptStatus_;
                               },
                               [this] { return errorDetails(); }}),
      deviceReturn_(options_, console.devicePresence()) {
    redrawTimer_->setEnabled(false);
    redrawTimer_->setInterval(kRedrawInterval);
    redrawTimer_->setHandler([this] { showProgress(false); });
    watchTimer_->setEnabled(false);
    watchTimer_->setInterval(kWatchInterval);
    watchTimer_->setHandler([this] { watch(); });
    stepTimer_->setEnabled(false);
    prompts_.tell = [this](const QString& line) { tell(line); };
}

EnduranceRun::~EnduranceRun() {
    prompts_.tell = {};
}

void EnduranceRun::tell(const QString& line) {
    progress_.tell(line);
}

namespace {

// How long a run told to end lets the card under way reach the door, so that Stop finds it
// there and captures it: a dispense takes a few seconds at most.
constexpr Clock::Micros kLetTheCardThrough = std::chrono::seconds(4);
// How long Stop's capture, or a movement under way at the end of the test, may take to finish.
constexpr Clock::Micros kLetTheMovementEnd = std::chrono::seconds(10);
// How long a run told to end may take in all, whatever the dispenser does: the card let
// through, Stop's status read and capture, and the capture's end.
constexpr Clock::Micros kEndWithin = std::chrono::seconds(8);

}  // namespace

void EnduranceRun::recordLost() {
    // A run that cannot keep its records ends now rather than go on unrecorded. It ends from
    // the event loop, after the handler that was writing.
    if (phase_ == Phase::Recovering || phase_ == Phase::Running || phase_ == Phase::Ending ||
        phase_ == Phase::WaitingForDevice) {
        beginEnding();
        ending_.begin(console_.clock().monotonic(), false);
    }
}

void EnduranceRun::beginEnding() {
    // One ending at a time: one already under way goes on looking at its own pace.
    const bool looking = phase_ == Phase::Ending && stepTimer_->isEnabled();
    phase_ = Phase::Ending;
    if (looking) {
        return;
    }
    stepTimer_->setEnabled(false);
    stepTimer_->setInterval(RunEnding::kInterval);
    stepTimer_->setHandler([this] { endingStep(); });
    stepTimer_->setEnabled(true);
}

void EnduranceRun::endingStep() {
    const Clock::Micros now = console_.clock().monotonic();
    // Before the time is judged: this look may come first after the process was continued.
    noteSuspension(now);
    const std::optional<RunEnding::Verdict> verdict = ending_.step(now);
    if (!verdict) {
        return;
    }
    stepTimer_->setEnabled(false);
    keepStatusLines();
    if (verdict->waitForDevice) {
        deviceLost();
    } else {
        finish(verdict->exitStatus, verdict->reason);
    }
}

QString EnduranceRun::connectFailure(const QString& port) const {
    // The adapter's reason names the port, the device and the system's own words.
    const QString failure = published_.lastPortOpenFailure();
    if (!failure.isEmpty()) {
        return QStringLiteral("could not open the port: %1").arg(failure);
    }
    const std::optional<PortMap::Device> device = published_.device(options_.comNumber);
    const QString where =
        device ? QStringLiteral("%1 (%2)").arg(port, nativePath(device->path)) : port;
    const LineDiagnostics::Activity& line = published_.lineActivity();
    QString what = QStringLiteral("no dispenser answered");
    if (line.naks > 0) {
        what = QStringLiteral("the dispenser answered with NAK");
    } else if (line.otherAnswers > 0 || line.repliesNotUnderstood > 0) {
        what = QStringLiteral(
            "what answered could not be understood (a late acknowledge, "
            "another device, or other line settings)");
    }
    return QStringLiteral("could not connect to the dispenser on %1 (%2): %3")
        .arg(where, options_.settings, what);
}

std::optional<int> EnduranceRun::interruptPending() {
    if (interrupted_) {
        return interruptStatus_;
    }
    if (pendingInterrupt_) {
        if (const std::optional<int> status = pendingInterrupt_()) {
            interrupted_ = true;
            interruptStatus_ = *status;
            return status;
        }
    }
    return std::nullopt;
}

std::optional<int> EnduranceRun::start() {
    const auto notRun = [this](int status) {
        files_.removeFilesNotUsed();
        return finish(status, QStringLiteral("nothing was run"), false);
    };
    if (const std::optional<Options::Problem> problem = options_.problem()) {
        tell(problem->message);
        return notRun(problem->exitStatus);
    }
    if (const std::optional<int> refused = files_.refuseExistingRecords()) {
        return notRun(*refused);
    }
    if (!files_.outputsWritable()) {
        return notRun(kSetupFailed);
    }
    // The files are open and locked before the first command goes out: a run never starts that
    // could not keep its records, or whose records another run is writing. The table is read
    // only once it is locked, so that no other run changes it between the reading and the
    // writing.
    if (const std::optional<int> failed = files_.openRecordFiles()) {
        return notRun(*failed);
    }
    if (options_.resume) {
        const std::optional<int> ended = files_.readEarlierRun();
        progress_.goOnFrom(files_.earlier());
        if (ended) {
            if (*ended != kPassed) {
                return notRun(*ended);
            }
            return finishWithNothingLeft();
        }
    }
    if (const std::optional<int> status = interruptPending()) {
        files_.removeFilesNotUsed();
        return finish(*status, interruptReason() + QStringLiteral(" before the first command"),
                      false);
    }

    numberTheTest();

    console_.start();
    console_.aboutForm().click(AboutDialogControls::Command2);
    const bool found = connectToDispenser();
    if (const std::optional<int> status = interruptPending()) {
        // Told to end while the dispenser was being looked for: nothing more is sent and the
        // files stay as they were.
        files_.removeFilesNotUsed();
        return finish(*status,
                      interruptReason() + (detectionSent_
                                               ? QStringLiteral(" while the dispenser was being "
                                                                "looked for; nothing else was sent")
                                               : QStringLiteral(" before the first command")),
                      false);
    }
    if (!found) {
        files_.removeFilesNotUsed();
        return finishedWith_;
    }
    connected_ = true;
    // The window's prompts mean nothing to a run without windows once it runs; what went wrong
    // is told in the run's own words.
    prompts_.tell = {};
    if (!files_.prepareRecordFiles()) {
        // A record that cannot be made ready ends the run before its first cycle: the results
        // say so, as for a run that cannot connect, and the empty files it made go.
        files_.writeNotStarted(files_.fileFailure());
        files_.removeFilesNotUsed();
        return finish(kSetupFailed, files_.fileFailure());
    }
    if (!options_.metricsPath.isEmpty()) {
        files_.startMetrics(QStringLiteral("running"));
    }
    if (options_.resume && files_.earlier().test > 0) {
        files_.writeRow(
            console_.cycleRecords().marker(QStringLiteral("resumed"), files_.earlier().nextCycle));
    }
    if (files_.recordsFailing()) {
        return finish(kSetupFailed, files_.fileFailure());
    }
    const int toRun = options_.quantity - files_.earlier().cyclesDone;
    tell(QStringLiteral("dispenser found on COM%1; %2 in %3 mode")
             .arg(options_.comNumber)
             .arg(plural(toRun, QStringLiteral("cycle"), QStringLiteral("cycles")),
                  options_.modeName()));

    followTheConsole();
    stallWatch_.counted(console_.clock().monotonic(), published_.lineActivity());
    lastLookAt_ = console_.clock().monotonic();
    watchTimer_->setEnabled(true);
    beginRecovery();
    return finishedWith_;
}

int EnduranceRun::finishWithNothingLeft() {
    // The results are written again from the table.
    const EarlierRun& earlier = files_.earlier();
    console_.cycleRecords().continueRun(files_.earlierRecords(), earlier.test, earlier.cyclesDone);
    runTest_ = earlier.test;
    startedAt_ = files_.earlierRecords().empty() ? console_.clock().wallClock()
                                                 : files_.earlierRecords().front().startedAt;
    if (!options_.metricsPath.isEmpty()) {
        files_.startMetrics(QStringLiteral("passed"));
    }
    files_.writeResults(QStringLiteral("nothing was left to run"), true, started_,
                        statusLinesByRecord_);
    files_.removeFilesNotUsed();
    return finish(!files_.recordsFailing() && !files_.resultsFailing() ? kPassed : kSetupFailed,
                  QStringLiteral("nothing was left to run; ") + progress().text(), false);
}

void EnduranceRun::numberTheTest() {
    CycleRecords& records = console_.cycleRecords();
    const EarlierRun& earlier = files_.earlier();
    const std::vector<CycleRecord>& earlierRecords = files_.earlierRecords();
    if (options_.resume && !earlierRecords.empty()) {
        records.continueRun(earlierRecords, earlier.test, earlier.nextCycle - 1);
    }
    // The number the console gives the test about to start, or that of the run gone on with.
    runTest_ = earlier.test > 0 ? earlier.test : records.latestTest() + 1;
    startedAt_ = earlierRecords.empty() || !earlierRecords.front().startedAt.isValid()
                     ? console_.clock().wallClock()
                     : earlierRecords.front().startedAt;
}

void EnduranceRun::followTheConsole() {
    QObject::connect(&published_, &ConsoleReadModel::testEnded, this, [this] {
        if (phase_ == Phase::Running) {
            testEnded();
        }
    });
    QObject::connect(&published_, &ConsoleReadModel::recordAdded, this, &EnduranceRun::recordAdded);
    // What the dispenser accepted is kept before its outcome is known.
    QObject::connect(&published_.records(), &CycleRecords::commandAccepted, this,
                     [this](CardOperation operation) {
                         if (const std::optional<CycleRecord>& open =
                                 published_.records().openRecord(operation)) {
                             files_.commandAccepted(*open);
                         }
                     });
}

bool EnduranceRun::connectToDispenser() {
    FakamainForm& form = console_.mainForm();
    const std::optional<QStringList> combos = lineSettings::combosFor(options_.settings);
    // Each monitor line goes to the log as it is made. The log holds every exchange only with
    // "Record Data" on.
    if (files_.logged()) {
        form.setChecked(FakamainControls::Check1, true);
        if (!logWired_) {
            logWired_ = true;
            QObject::connect(&console_.monitor(), &MonitorText::appended, this,
                             [this](const QString& more) { files_.logMonitorText(more); });
        }
    }
    const QString port = options_.portName();
    prompts_.onModal = [this, &port, &combos](Form& dialog) {
        // The last moment before the port opens and the detection goes out: a run told to end
        // by now sends nothing. The port map is read first, as the port's opening would read
        // it: the system's ports may still be being listed.
        [[maybe_unused]] const std::optional<PortMap::Device> device =
            published_.device(options_.comNumber);
        if (phase_ == Phase::NotStarted && interruptPending()) {
            dialog.click(ComPortSetK7Controls::Command2);
            return;
        }
        detectionSent_ = true;
        dialog.setText(ComPortSetK7Controls::PortCombo, port);
        dialog.setText(ComPortSetK7Controls::BaudCombo, combos->at(0));
        dialog.setText(ComPortSetK7Controls::ParityCombo, combos->at(1));
        dialog.setText(ComPortSetK7Controls::DatabitCombo, combos->at(2));
        dialog.setText(ComPortSetK7Controls::StopbitCombo, combos->at(3));
        dialog.click(ComPortSetK7Controls::Command1);
    };
    form.click(FakamainControls::ComSetK7);
    prompts_.onModal = {};
    if (const std::optional<PortMap::Device> device = published_.device(options_.comNumber)) {
        deviceReturn_.foundAt(device->path);
    }
    if (!published_.portOpen() || !published_.polling()) {
        if (phase_ == Phase::NotStarted && !interrupted_) {
            const QString reason = published_.statusBarLine();
            if (!reason.isEmpty() && published_.lastPortOpenFailure().isEmpty()) {
                tell(reason);
            }
            const QString failure = connectFailure(port);
            files_.writeNotStarted(failure);
            finish(kSetupFailed, failure, false);
        }
        return false;
    }
    return true;
}

void EnduranceRun::beginRecovery() {
    phase_ = Phase::Recovering;
    clearing_.begin();
    stepTimer_->setInterval(PathClearing::kInterval);
    stepTimer_->setHandler([this] { recoveryStep(); });
    stepTimer_->setEnabled(true);
}

void EnduranceRun::recoveryStep() {
    if (phase_ != Phase::Recovering) {
        stepTimer_->setEnabled(false);
        return;
    }
    if (const std::optional<int> status = interruptPending()) {
        stepTimer_->setEnabled(false);
        finish(*status, interruptReason());
        return;
    }
    const Clock::Micros now = console_.clock().monotonic();
    if (!published_.portOpen()) {
        beginEnding();
        ending_.begin(now, false);
        endingStep();
        return;
    }
    const std::optional<PathClearing::Verdict> verdict = clearing_.step(now);
    if (!verdict) {
        return;
    }
    stepTimer_->setEnabled(false);
    if (verdict->startTest) {
        startTest();
    } else {
        finish(verdict->exitStatus, verdict->reason);
    }
}

void EnduranceRun::startTest() {
    if (const std::optional<int> status = interruptPending()) {
        finish(*status, interruptReason() + QStringLiteral(" before the next dispense"));
        return;
    }
    FakamainForm& form = console_.mainForm();
    const int done = progress_.cyclesDone();
    form.setChecked(FakamainControls::CheckK71, true);
    form.click(FakamainControls::CheckK71);
    form.setText(FakamainControls::TextK71, QString::number(options_.quantity - done));
    form.setChecked(FakamainControls::OptionK72_0, options_.mode == Mode::Capture);
    form.setChecked(FakamainControls::OptionK72_1, options_.mode == Mode::Out);
    if (started_) {
        // Again after the device came back: the same test goes on with its numbering.
        console_.cycleRecords().continueRun({}, runTest_, done);
    }
    phase_ = Phase::Running;
    if (!started_) {
        progress_.started(console_.clock().monotonic());
    }
    started_ = true;
    stallWatch_.counted(console_.clock().monotonic(), published_.lineActivity());
    form.click(FakamainControls::AutofakaK7);
    if (!published_.testAccepted() && phase_ == Phase::Running && published_.testStoppable() &&
        !published_.dispensePending()) {
        // The test waits in vain for a dispense the dispenser would not take.
        tell(QStringLiteral("the dispenser did not accept the first dispense"));
        beginEnding();
        ending_.endNow({false, kStoppedOnError, QStringLiteral("the test did not start")});
        started_ = progress_.cyclesDoneHere() > 0 || progress_.dispensesHere() > 0;
        endingStep();
        return;
    }
    if (progress_.interactive()) {
        redrawTimer_->setEnabled(true);
        showProgress(false);
    }
}

void EnduranceRun::recordAdded(const CycleRecord& last) {
    if (!files_.writeRow(last)) {
        // A record without its row is not counted: the reports agree with the table.
        return;
    }
    const Clock::Micros now = console_.clock().monotonic();
    stallWatch_.counted(now, published_.lineActivity());
    const EnduranceProgress::Counted counted = progress_.count(last, runTest_, now);
    if (counted.cycleEnded) {
        deviceReturn_.cycleCompleted();
    }
    files_.countInMetrics(last, progress_.cyclesDone());
    if (counted.error) {
        // The Status list tells what went wrong once the interpreter is through with the
        // reply; it is read when the handler has ended.
        statusLinesPendingFor_ = last.number;
        progress_.dropEstimate();
    }
    showProgress(counted.cycleEnded || (counted.ofTheRun && counted.error));
}

TestProgress EnduranceRun::progress() const {
    const bool counting = phase_ == Phase::Running && !interrupted_ && !stallWatch_.stalled();
    return progress_.progress(published_.testProgress(), console_.clock().monotonic(), started_,
                              counting);
}

void EnduranceRun::showProgress(bool cycleEnded) {
    if (finishedWith_) {
        return;
    }
    progress_.show(progress(), cycleEnded);
}

QString EnduranceRun::interruptReason() const {
    return RunEnding::signalReason(interruptStatus_);
}

void EnduranceRun::keepStatusLines() {
    if (statusLinesPendingFor_ != 0) {
        statusLinesByRecord_.insert(std::exchange(statusLinesPendingFor_, 0),
                                    published_.statusLines());
    }
}

void EnduranceRun::noteSuspension(Clock::Micros now) {
    const Clock::Micros sinceLastLook = now - lastLookAt_;
    lastLookAt_ = now;
    if (!suspensionNotice_ || !suspensionNotice_()) {
        return;
    }
    // The process did not run from about the last look on: that time is nobody's silence. The
    // looks come at least every watch interval.
    const Clock::Micros suspended = sinceLastLook - std::chrono::milliseconds(kWatchInterval);
    if (suspended <= Clock::Micros(0)) {
        return;
    }
    stallWatch_.suspended(suspended);
    if (phase_ == Phase::WaitingForDevice) {
        deviceReturn_.suspended(suspended);
    } else if (phase_ == Phase::Ending) {
        ending_.suspended(suspended);
    }
}

void EnduranceRun::watch() {
    noteSuspension(console_.clock().monotonic());
    files_.syncIfDue();
    keepStatusLines();
    if (phase_ != Phase::Running && phase_ != Phase::Recovering) {
        return;
    }
    if (stallWatch_.stalled() || finishedWith_) {
        return;
    }
    // A command the dispenser accepted counts as progress too.
    const CycleRecords& records = published_.records();
    for (const CardOperation operation : {CardOperation::Dispense, CardOperation::Capture}) {
        if (const std::optional<CycleRecord>& open = records.openRecord(operation)) {
            stallWatch_.accepted(open->acceptedAt, published_.lineActivity());
        }
    }
    if (stallWatch_.due(console_.clock().monotonic())) {
        stall();
    }
}

void EnduranceRun::stall() {
    const bool answering = stallWatch_.stall(
        published_.lineActivity(),
        StallWatch::stepUnderWay(published_.step(), phase_ == Phase::Recovering, options_.mode));
    const QString limit = stallWatch_.limitText();
    if (phase_ == Phase::Recovering || !answering) {
        // Stop's status read would only wait for a dispenser that does not answer usefully.
        tell(QStringLiteral("nothing counted for %1 and the dispenser does not answer usefully: "
                            "ending")
                 .arg(limit));
        stepTimer_->setEnabled(false);
        finish(stallWatch_.exitStatus(), stallWatch_.reason());
        return;
    }
    tell(QStringLiteral("nothing counted for %1: stopping").arg(limit));
    beginEnding();
    ending_.begin(console_.clock().monotonic() + kLetTheMovementEnd, true);
}

void EnduranceRun::interrupt(int exitStatus) {
    if (finishedWith_) {
        return;
    }
    const bool again = interrupted_;
    if (!interrupted_) {
        interruptStatus_ = exitStatus;
    }
    interrupted_ = true;
    const QString how = interruptReason();
    if (again || phase_ == Phase::NotStarted || phase_ == Phase::Recovering ||
        phase_ == Phase::WaitingForDevice) {
        stepTimer_->setEnabled(false);
        finish(interruptStatus_, how);
        return;
    }
    const Clock::Micros now = console_.clock().monotonic();
    const QString secondOne = RunEnding::secondSignal(interruptStatus_);
    if (phase_ == Phase::Ending) {
        // Already ending; the end is only brought closer.
        ending_.bringCloser(now + kEndWithin);
        return;
    }
    beginEnding();
    using Answer = LineDiagnostics::Activity::Answer;
    const bool answering = published_.lineActivity().lastAnswer == Answer::Acknowledge;
    // A card on its way to the door is let through, so that Stop finds it there and captures
    // it; ending in the middle of a dispense would leave it at the door.
    if (answering && published_.dispensePending() && options_.mode == Mode::Capture) {
        tell(QStringLiteral("%1: stopping once the card under way reaches the door (%2)")
                 .arg(how, secondOne));
        ending_.beginAfterTheCard(now + kLetTheCardThrough, now + kEndWithin);
        return;
    }
    if (answering && published_.capturePending()) {
        tell(QStringLiteral("%1: stopping once the capture under way ends (%2)")
                 .arg(how, secondOne));
        ending_.beginAfterTheCapture(now + kEndWithin);
        return;
    }
    tell(QStringLiteral("%1: stopping (%2)").arg(how, secondOne));
    ending_.begin(now + kEndWithin, answering);
}

void EnduranceRun::testEnded() {
    redrawTimer_->setEnabled(false);
    // Stop may have sent a capture for a card left at the door; its outcome is awaited so that
    // the cycle table has it. The check runs from the event loop, after the handler that
    // stopped the test has ended.
    beginEnding();
    ending_.begin(console_.clock().monotonic() + kLetTheMovementEnd, false);
}

QString EnduranceRun::errorDetails() const {
    const CycleRecords& records = published_.records();
    for (qsizetype i = records.size() - 1; i >= 0; --i) {
        const CycleRecord& record = records.at(i);
        if (record.success || !record.outcomeSeen || record.test != runTest_) {
            continue;
        }
        if (record.number <= files_.earlier().lastErrorRecord ||
            (!files_.earlierRecords().empty() &&
             record.number <= files_.earlierRecords().back().number)) {
            break;  // an error of the run gone on with, not of this one
        }
        QString details =
            QStringLiteral(": the %1 (%2) of cycle %3 failed with status %4")
                .arg(operationName(record.operation), record.command)
                .arg(record.cycle)
                .arg(record.status.isEmpty() ? QStringLiteral("(none)") : record.status);
        QStringList lines = statusLinesByRecord_.value(record.number);
        if (lines.isEmpty()) {
            lines = published_.statusLines();
        }
        if (!lines.isEmpty()) {
            details += QStringLiteral("; Status: ") + lines.join(QStringLiteral(" / "));
        }
        return details;
    }
    // The test ended on a reply that told of an error while none of its commands was under
    // way: what the dispenser said is all there is to tell.
    const QString lastStatus = published_.lineActivity().lastStatus;
    QString details = QStringLiteral(
                          ": the dispenser reported an error with no dispense or "
                          "capture of the run under way (last status %1)")
                          .arg(lastStatus.isEmpty() ? QStringLiteral("none") : lastStatus);
    const QStringList lines = published_.statusLines();
    if (!lines.isEmpty()) {
        details += QStringLiteral("; Status: ") + lines.join(QStringLiteral(" / "));
    }
    return details;
}

void EnduranceRun::deviceLost() {
    const Clock::Micros now = console_.clock().monotonic();
    closeOpenRecords();
    const int cycle = progress_.cyclesDone() + 1;
    files_.writeRow(console_.cycleRecords().marker(QStringLiteral("device-lost"), cycle));
    const QString waiting = deviceReturn_.wentAway(now, cycle);
    phase_ = Phase::WaitingForDevice;
    redrawTimer_->setEnabled(false);
    tell(waiting);
    files_.writeMetrics(QStringLiteral("reconnecting"), true);
    if (files_.logged()) {
        files_.appendToLog(deviceReturn_.wentAwayLogLine());
    }
    stepTimer_->setInterval(DeviceReturn::kLookInterval);
    stepTimer_->setHandler([this] { waitForDevice(); });
    stepTimer_->setEnabled(true);
}

void EnduranceRun::waitForDevice() {
    const Clock::Micros now = console_.clock().monotonic();
    // Before the time is judged: this look may come first after the process was continued.
    noteSuspension(now);
    if (deviceReturn_.lookAt(now)) {
        // Back: connected as "Comm Setup" and OK do. A device that is there but does not answer
        // yet is tried again until the time is up.
        const bool wasLogged = files_.logged();
        const LineDiagnostics::Activity before = published_.lineActivity();
        if (!connectToDispenser()) {
            deviceReturn_.notReady(notReadyBecause(before));
        } else {
            stepTimer_->setEnabled(false);
            Clock::Micros awayFor{0};
            tell(deviceReturn_.cameBack(now, awayFor));
            files_.writeRow(console_.cycleRecords().marker(QStringLiteral("device-back"),
                                                           deviceReturn_.cycleAtLoss(), awayFor));
            if (wasLogged) {
                files_.appendToLog(deviceReturn_.backLogLine());
            }
            files_.writeMetrics(QStringLiteral("running"), true);
            stallWatch_.counted(console_.clock().monotonic(), published_.lineActivity());
            beginRecovery();
            return;
        }
    }
    if (deviceReturn_.timeUp(now)) {
        stepTimer_->setEnabled(false);
        finish(kSetupFailed, deviceReturn_.gaveUp(now));
    }
}

QString EnduranceRun::notReadyBecause(const LineDiagnostics::Activity& before) const {
    const LineDiagnostics::Activity& after = published_.lineActivity();
    if (after.naks > before.naks) {
        return QStringLiteral("the dispenser answered with NAK");
    }
    if (after.otherAnswers + after.repliesNotUnderstood >
        before.otherAnswers + before.repliesNotUnderstood) {
        return QStringLiteral(
            "what answered could not be understood (another line rate, other line settings or "
            "another device)");
    }
    if (after.acknowledged > before.acknowledged) {
        return QStringLiteral("the dispenser acknowledged but its status reply did not follow");
    }
    if (after.silences > before.silences) {
        return QStringLiteral("it never answered");
    }
    const QString failure = published_.lastPortOpenFailure();
    return failure.isEmpty() ? QStringLiteral("it could not be opened")
                             : QStringLiteral("it could not be opened (%1)").arg(failure);
}

void EnduranceRun::closeOpenRecords() {
    // A command the dispenser accepted has its row, though no reply told how it went.
    CycleRecords& records = console_.cycleRecords();
    for (const CardOperation operation : {CardOperation::Dispense, CardOperation::Capture}) {
        records.closeUnseen(operation);
    }
}

RunDescription EnduranceRun::description() const {
    RunDescription run;
    run.port = options_.portName();
    if (const std::optional<PortMap::Device> device = published_.device(options_.comNumber)) {
        run.device = device->path;
    }
    run.mode = options_.modeName();
    run.quantity = options_.quantity;
    run.test = runTest_;
    run.startedAt = startedAt_;
    run.reconnects = deviceReturn_.reconnects();
    run.secondsWithoutDevice = deviceReturn_.secondsWithout(console_.clock().monotonic(),
                                                            phase_ == Phase::WaitingForDevice);
    return run;
}

int EnduranceRun::finish(int status, const QString& reason, bool saveFiles) {
    if (finishedWith_) {
        return *finishedWith_;
    }
    const Phase was = phase_;
    phase_ = Phase::Finished;
    redrawTimer_->setEnabled(false);
    watchTimer_->setEnabled(false);
    stepTimer_->setEnabled(false);
    if (was != Phase::NotStarted) {
        // Nothing more goes to the dispenser or into the log.
        console_.mainWindowClosedByOperator();
        keepStatusLines();
        closeOpenRecords();
    }
    QString endReason = reason;
    if (!files_.fileFailure().isEmpty() && status != kSetupFailed) {
        // A record that could not be written ends the run as a failure, whatever else happened.
        status = kSetupFailed;
        endReason = files_.fileFailure() + QStringLiteral("; ") + reason;
    }
    if (saveFiles) {
        const QString state = ending_.resultState(status, connected_);
        if (state == QLatin1String("failed")) {
            files_.setMetricsFailure(endReason);
        }
        files_.writeMetrics(state, true);
        files_.writeResults(endReason, status == kPassed, started_, statusLinesByRecord_);
    }
    files_.closeFiles();
    if ((!files_.fileFailure().isEmpty() || files_.resultsFailing()) && saveFiles) {
        status = kSetupFailed;
    }
    QString summary = endReason;
    if (started_ || was == Phase::Recovering) {
        summary += QStringLiteral("; ") + progress().text();
    }
    // Every file that could not be written was told as it failed; the last line says so too.
    QStringList notWritten = files_.notWritten();
    if (notWritten.size() > 1 || (files_.resultsFailing() && saveFiles)) {
        notWritten.sort();
        summary += QStringLiteral("; not written: ") + notWritten.join(QStringLiteral(", "));
    }
    // Replies the console let pass although something was wrong with them; the line names the
    // latest and counts them all. The last line is the one that says why the run ended.
    if (connected_ && published_.oddReplies() > 0) {
        tell(QStringLiteral("odd replies on the line: ") + published_.oddReplyLine());
    }
    tell(summary);
    finishedWith_ = status;
    emit finished(status);
    return status;
}

}  // namespace k7
