#include "console/console_read_model.h"

#include "context/main_window_state.h"
#include "forms/com_port_set_form.h"
#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/timers.h"
#include "status/cycle_records.h"

#include <utility>

namespace k7 {

ConsoleReadModel::ConsoleReadModel(Sources sources, QObject* parent)
    : QObject(parent), sources_(sources), stoppable_(testStoppable()) {
    connect(&sources_.records, &CycleRecords::recordAdded, this, [this](const CycleRecord& record) {
        emit changed();
        emit recordAdded(record);
    });
    connect(&sources_.main, &Form::controlChanged, this, [this](const QString& name) {
        // The quantity that the progress counts against, and whether the test can be stopped.
        if (name == FakamainControls::CheckK71 || name == FakamainControls::TextK71 ||
            name == FakamainControls::AutostopK7) {
            emit changed();
        }
        if (name == FakamainControls::AutostopK7) {
            const bool wasStoppable = std::exchange(stoppable_, testStoppable());
            if (wasStoppable && !stoppable_) {
                emit testEnded();
            }
        }
    });
}

bool ConsoleReadModel::testRunning() const {
    return sources_.state.AutoModeCapture || sources_.state.AutoModeOut;
}

bool ConsoleReadModel::testStoppable() const {
    return sources_.main.isEnabled(FakamainControls::AutostopK7);
}

bool ConsoleReadModel::testAccepted() const {
    return sources_.state.AutoRunning;
}

TestProgress ConsoleReadModel::testProgress() const {
    return TestProgress::read(sources_.state, sources_.main, sources_.records,
                              sources_.clock.monotonic());
}

int ConsoleReadModel::cyclesCounted() const {
    return sources_.state.AutoCount;
}

bool ConsoleReadModel::dispensePending() const {
    return sources_.state.DispensePending;
}

bool ConsoleReadModel::capturePending() const {
    return sources_.state.CapturePending;
}

ConsoleReadModel::Step ConsoleReadModel::step() const {
    // A step of the automatic test is a window timer of the console: the step is due while
    // its timer is armed.
    if (dispensePending()) {
        return Step::Dispensing;
    }
    if (capturePending()) {
        return Step::Capturing;
    }
    if (sources_.captureStep.isEnabled()) {
        return Step::CaptureStepDue;
    }
    if (sources_.dispenseStep.isEnabled() || sources_.outStep.isEnabled()) {
        return Step::DispenseStepDue;
    }
    return Step::Idle;
}

bool ConsoleReadModel::portOpen() const {
    return sources_.port.isOpen();
}

bool ConsoleReadModel::polling() const {
    return sources_.poll.isEnabled();
}

std::optional<PortMap::Device> ConsoleReadModel::device(int comNumber) const {
    return sources_.comPort.device(comNumber);
}

QStringList ConsoleReadModel::statusLines() const {
    return sources_.main.items(FakamainControls::ListK71);
}

QString ConsoleReadModel::statusBarLine() const {
    return sources_.main.text(FakamainControls::StatusBarLine);
}

const LineDiagnostics::Activity& ConsoleReadModel::lineActivity() const {
    return sources_.diagnostics.activity();
}

int ConsoleReadModel::oddReplies() const {
    return sources_.diagnostics.oddReplies();
}

QString ConsoleReadModel::oddReplyLine() const {
    return sources_.diagnostics.line();
}

}  // namespace k7
