#include "console/endurance_run.h"

#include "console/console.h"
#include "console/headless_prompts.h"
#include "forms/monitor_log.h"
#include "link/serial_port.h"
#include "platform/timers.h"
#include "status/statistics.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace k7 {

namespace {

constexpr int kRedrawInterval = 1000;
constexpr int kSettleInterval = 100;
// How long the run waits for a movement under way to finish before it stops or ends: a
// dispense or capture takes a few seconds at most.
constexpr int kSettleTicks = 100;

const QString kStopButton = QStringLiteral("AutostopK7");

}  // namespace

EnduranceRun::EnduranceRun(Console& console, HeadlessPrompts& prompts, TimerFactory& timers,
                           Options options, Output output, QObject* parent)
    : QObject(parent),
      console_(console),
      prompts_(prompts),
      options_(std::move(options)),
      output_(std::move(output)),
      redrawTimer_(timers.createTimer(QStringLiteral("endurance progress"))),
      settleTimer_(timers.createTimer(QStringLiteral("endurance settle"))) {
    redrawTimer_->setEnabled(false);
    redrawTimer_->setInterval(kRedrawInterval);
    redrawTimer_->setHandler([this] { showProgress(false); });
    settleTimer_->setEnabled(false);
    settleTimer_->setInterval(kSettleInterval);
    prompts_.tell = [this](const QString& line) { tell(line); };
}

EnduranceRun::~EnduranceRun() {
    prompts_.tell = {};
}

std::optional<QStringList> EnduranceRun::settingsCombos(const QString& settings) {
    static const QRegularExpression pattern(
        QStringLiteral("^(1200|2400|4800|9600|19200|38400)([noeNOE])([78])([12])$"));
    const QRegularExpressionMatch match = pattern.match(settings);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QChar parity = match.captured(2).at(0).toLower();
    const QString parityText = parity == QLatin1Char('n')   ? QStringLiteral("None")
                               : parity == QLatin1Char('o') ? QStringLiteral("Odd")
                                                            : QStringLiteral("Even");
    return QStringList{match.captured(1) + QStringLiteral(" bits/s"), parityText,
                       match.captured(3) + QStringLiteral(" bits"),
                       match.captured(4) == QLatin1String("1") ? QStringLiteral("1 bit")
                                                               : QStringLiteral("2 bits")};
}

void EnduranceRun::tell(const QString& line) {
    // A progress line redrawn in place is cleared first, and drawn again at its next redraw.
    const QString clear =
        output_.interactive && progressShown_ ? QStringLiteral("\r\x1b[K") : QString();
    progressShown_ = false;
    output_.write(clear + QStringLiteral("k7console: ") + line + QLatin1Char('\n'));
}

bool EnduranceRun::filesWritable() {
    for (const QString& path : {options_.logPath, options_.csvPath}) {
        if (path.isEmpty()) {
            continue;
        }
        const QFileInfo file(path);
        const QFileInfo folder(file.absolutePath());
        const bool usable = file.exists() ? file.isFile() && file.isWritable()
                                          : folder.isDir() && folder.isWritable();
        if (!usable) {
            tell(QStringLiteral("cannot write %1").arg(QDir::toNativeSeparators(path)));
            return false;
        }
    }
    return true;
}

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
    if (options_.quantity < 1 || options_.quantity > 32767) {
        tell(QStringLiteral("the quantity must be 1 to 32767"));
        return finish(kSetupFailed, QStringLiteral("nothing was run"), false);
    }

    console_.start();
    console_.aboutForm().click(QStringLiteral("Command2"));
    FakamainForm& form = console_.mainForm();
    // The saved log holds every exchange only with "Record Data" on.
    if (!options_.logPath.isEmpty()) {
        form.setChecked(QStringLiteral("Check1"), true);
    }

    const QString port = QStringLiteral("COM%1").arg(options_.comNumber);
    prompts_.onModal = [&port, &combos](Form& dialog) {
        dialog.setText(QStringLiteral("PortCombo"), port);
        dialog.setText(QStringLiteral("BaudCombo"), combos->at(0));
        dialog.setText(QStringLiteral("ParityCombo"), combos->at(1));
        dialog.setText(QStringLiteral("DatabitCombo"), combos->at(2));
        dialog.setText(QStringLiteral("StopbitCombo"), combos->at(3));
        dialog.click(QStringLiteral("Command1"));
    };
    form.click(QStringLiteral("ComSetK7"));
    prompts_.onModal = {};
    if (!console_.port().isOpen() || !console_.TimerK7().isEnabled()) {
        const QString reason = form.text(QStringLiteral("StatusBarLine"));
        if (!reason.isEmpty()) {
            tell(reason);
        }
        return finish(kSetupFailed, QStringLiteral("could not connect to the dispenser on %1 "
                                                   "(%2)")
                                        .arg(port, options_.settings));
    }
    tell(QStringLiteral("dispenser found on %1; %2 cycles in %3 mode")
             .arg(port)
             .arg(options_.quantity)
             .arg(options_.mode == Mode::Capture ? QStringLiteral("capture")
                                                 : QStringLiteral("out")));

    form.setChecked(QStringLiteral("CheckK71"), true);
    form.click(QStringLiteral("CheckK71"));
    form.setText(QStringLiteral("TextK71"), QString::number(options_.quantity));
    form.setChecked(QStringLiteral("OptionK72_0"), options_.mode == Mode::Capture);
    form.setChecked(QStringLiteral("OptionK72_1"), options_.mode == Mode::Out);

    connect(&form, &Form::controlChanged, this, [this, &form](const QString& name) {
        if (started_ && !ending_ && name == kStopButton && !form.isEnabled(kStopButton)) {
            testEnded();
        }
    });
    connect(&console_.cycleRecords(), &CycleRecords::recordAdded, this, [this] {
        const CycleRecords& records = console_.cycleRecords();
        const CycleRecord& last = records.at(records.size() - 1);
        const CardOperation closesCycle =
            options_.mode == Mode::Capture ? CardOperation::Capture : CardOperation::Dispense;
        showProgress(!last.success || last.operation == closesCycle);
    });

    started_ = true;
    form.click(QStringLiteral("AutofakaK7"));
    if (!console_.state().AutoRunning && !ending_) {
        // The test waits in vain for a dispense the dispenser would not take.
        started_ = false;
        tell(QStringLiteral("the dispenser did not accept the first dispense"));
        form.click(kStopButton);
        return finish(kStoppedOnError, QStringLiteral("the test did not start"));
    }
    if (output_.interactive) {
        redrawTimer_->setEnabled(true);
        showProgress(false);
    }
    return finishedWith_;
}

void EnduranceRun::showProgress(bool cycleEnded) {
    if (finishedWith_) {
        return;
    }
    const QString text = console_.testProgress().text();
    if (output_.interactive) {
        output_.write(QStringLiteral("\r") + text + QStringLiteral("\x1b[K"));
        progressShown_ = true;
    } else if (cycleEnded) {
        output_.write(text + QLatin1Char('\n'));
    }
}

void EnduranceRun::interrupt(int exitStatus) {
    if (finishedWith_) {
        return;
    }
    if (!interrupted_) {
        interruptStatus_ = exitStatus;
    }
    if (interrupted_ || !started_) {
        interrupted_ = true;
        finish(interruptStatus_, QStringLiteral("interrupted"));
        return;
    }
    interrupted_ = true;
    if (ending_) {
        return;
    }
    const MainWindowState& state = console_.state();
    // A card on its way to the door is let through, so that Stop finds it there and captures
    // it; ending in the middle of a dispense would leave it at the door.
    if (state.DispensePending && options_.mode == Mode::Capture) {
        tell(
            QStringLiteral("stopping once the card under way reaches the door (Ctrl-C again "
                           "ends at once)"));
        settleTicks_ = 0;
        settleTimer_->setHandler([this] {
            if (console_.state().DispensePending && ++settleTicks_ < kSettleTicks) {
                return;
            }
            settleTimer_->setEnabled(false);
            console_.mainForm().click(kStopButton);
        });
        settleTimer_->setEnabled(true);
        return;
    }
    tell(QStringLiteral("stopping (Ctrl-C again ends at once)"));
    console_.mainForm().click(kStopButton);
}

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

void EnduranceRun::settle() {
    const MainWindowState& state = console_.state();
    const bool underWay = state.CapturePending || state.DispensePending;
    if (underWay && console_.port().isOpen() && ++settleTicks_ < kSettleTicks) {
        return;
    }
    settleTimer_->setEnabled(false);
    if (interrupted_) {
        finish(interruptStatus_, QStringLiteral("interrupted"));
    } else if (!console_.port().isOpen()) {
        finish(kSetupFailed, QStringLiteral("the connection to the dispenser was lost"));
    } else {
        FakamainForm& form = console_.mainForm();
        const double errors = statistics::leadingNumber(form.text(QStringLiteral("LabelK77"))) +
                              statistics::leadingNumber(form.text(QStringLiteral("LabelK710")));
        if (errors == 0 && state.AutoCount >= options_.quantity) {
            finish(kPassed, QStringLiteral("all %1 cycles done").arg(options_.quantity));
        } else {
            finish(kStoppedOnError, QStringLiteral("stopped on a dispenser error"));
        }
    }
}

bool EnduranceRun::writeFiles() {
    bool written = true;
    const auto save = [this, &written](const QString& path, const QByteArray& content) {
        if (path.isEmpty()) {
            return;
        }
        if (const std::optional<FileWriteFailure> failure = writeWholeFile(path, content)) {
            tell(QStringLiteral("cannot write %1: %2")
                     .arg(QDir::toNativeSeparators(path), failure->reason));
            written = false;
        }
    };
    save(options_.logPath, MonitorLog::savedFileContent(console_.monitor().text()));
    save(options_.csvPath, console_.cycleRecords().toCsv());
    return written;
}

int EnduranceRun::finish(int status, const QString& reason, bool saveFiles) {
    if (finishedWith_) {
        return *finishedWith_;
    }
    redrawTimer_->setEnabled(false);
    settleTimer_->setEnabled(false);
    if (started_ || ending_) {
        // Nothing more goes to the dispenser or into the log.
        console_.mainWindowClosedByOperator();
    }
    if (saveFiles && !writeFiles()) {
        status = kSetupFailed;
    }
    QString summary = reason;
    if (started_) {
        summary += QStringLiteral("; ") + console_.testProgress().text();
    }
    tell(summary);
    // Replies the console let pass although something was wrong with them; the line names the
    // latest and counts them all.
    if (console_.diagnostics().oddReplies() > 0) {
        tell(QStringLiteral("odd replies on the line: ") + console_.diagnostics().line());
    }
    finishedWith_ = status;
    emit finished(status);
    return status;
}

}  // namespace k7
