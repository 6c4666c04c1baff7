#include "console/console_read_model.h"

#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "forms/main_window_state.h"
#include "link/line_diagnostics.h"
#include "platform/clock.h"
#include "status/cycle_records.h"

namespace k7 {

ConsoleReadModel::ConsoleReadModel(const MainWindowState& state, const FakamainForm& main,
                                   const CycleRecords& records, const LineDiagnostics& diagnostics,
                                   Clock& clock, QObject* parent)
    : QObject(parent),
      state_(state),
      main_(main),
      records_(records),
      diagnostics_(diagnostics),
      clock_(clock) {
    connect(&records, &CycleRecords::recordAdded, this, &ConsoleReadModel::changed);
    connect(&main, &Form::controlChanged, this, [this](const QString& name) {
        // The quantity that the progress counts against.
        if (name == FakamainControls::CheckK71 || name == FakamainControls::TextK71) {
            emit changed();
        }
    });
}

bool ConsoleReadModel::testRunning() const {
    return state_.AutoModeCapture || state_.AutoModeOut;
}

TestProgress ConsoleReadModel::testProgress() const {
    return TestProgress::read(state_, main_, records_, clock_.monotonic());
}

int ConsoleReadModel::oddReplies() const {
    return diagnostics_.oddReplies();
}

QString ConsoleReadModel::oddReplyLine() const {
    return diagnostics_.line();
}

}  // namespace k7
