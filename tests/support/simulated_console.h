#pragma once

// The whole console against the simulated dispenser in process, on virtual time: nothing
// sleeps, a test runs the timers as far as it likes.

#include "console/console.h"
#include "console/console_internals.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/fakamain_controls.h"
#include "sim/simulated_port.h"
#include "support/doubles/scripted_prompts.h"
#include "support/doubles/virtual_scheduler.h"

namespace k7::testing {

struct SimulatedConsole {
    explicit SimulatedConsole(sim::DispenserOptions options = {}) : port(clock, options) {
        console.start();
        console.aboutForm().click(k7::AboutDialogControls::Command2);
    }

    // "Comm Setup", the baud rate picked, OK.
    void commSetup(const QString& baud = QStringLiteral("9600 bits/s")) {
        prompts.onModal = [this, baud](Form&) {
            console.comPortForm().setText(k7::ComPortSetK7Controls::BaudCombo, baud);
            console.comPortForm().click(k7::ComPortSetK7Controls::Command1);
        };
        console.mainForm().click(k7::FakamainControls::ComSetK7);
        prompts.onModal = {};
    }

    FakamainForm& form() { return console.mainForm(); }
    MainWindowState& state() { return ConsoleInternals(console).state(); }
    QStringList lines() { return form().items(k7::FakamainControls::ListK71); }

    // The eight statistics in the frames' order: "commands dispensed errors rate | rate errors
    // captured commands".
    QString statistics() {
        QStringList shown;
        for (const QString& label : FakamainForm::statisticsLabels()) {
            shown.append(form().text(label));
        }
        return shown.mid(0, 4).join(QLatin1Char(' ')) + QStringLiteral(" | ") +
               shown.mid(4).join(QLatin1Char(' '));
    }

    VirtualClock clock;
    VirtualScheduler scheduler{clock};
    sim::SimulatedPort port;
    ScriptedPrompts prompts;
    Console console{ConsoleSeams{port, clock, scheduler, prompts}};
};

}  // namespace k7::testing
