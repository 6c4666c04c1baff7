#pragma once

// A whole console on virtual time: a scripted port with a scripted dispenser behind it,
// scripted prompts, and a status interpreter that records what it is given.

#include "console/console.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/fakamain_controls.h"
#include "link/frame.h"
#include "status/status_interpreter.h"
#include "support/doubles/scripted_dispenser.h"
#include "support/doubles/scripted_port.h"
#include "support/doubles/scripted_prompts.h"
#include "support/doubles/virtual_scheduler.h"

#include <QHash>
#include <QMap>
#include <QStringList>

namespace k7::testing {

using namespace std::chrono_literals;

class RecordingInterpreter final : public StatusInterpreter {
public:
    explicit RecordingInterpreter(QStringList& calls) : calls_(calls) {}
    void RF_Status_ProcessK7(const QString& operation, const QString& stacker,
                             const QString& position) override {
        calls_.append(QStringLiteral("RF ") + operation + stacker + position);
    }
    void AP_Status_ProcessK7(const QString& alarm, const QString& operation, const QString& stacker,
                             const QString& position) override {
        calls_.append(QStringLiteral("AP ") + alarm + operation + stacker + position);
    }

private:
    QStringList& calls_;
};

struct ConsoleBench : ScriptedDispenser {
    ConsoleBench() {
        console.setStatusInterpreter(std::make_unique<RecordingInterpreter>(interpreted));
        port.onWrite = [this](const QByteArray& bytes) { dispenserSees(port, bytes); };
    }

    // Start-up window, then "Dispenser".
    void openMainWindow() {
        console.start();
        console.aboutForm().click(k7::AboutDialogControls::Command2);
    }

    // "Comm Setup", then whatever the test does in the open dialog (OK by default).
    void commSetup(std::function<void(ComPortSetK7Form&)> inDialog = {}) {
        prompts.onModal = [this, inDialog](Form&) {
            if (inDialog) {
                inDialog(console.comPortForm());
            } else {
                console.comPortForm().click(k7::ComPortSetK7Controls::Command1);
            }
        };
        console.mainForm().click(k7::FakamainControls::ComSetK7);
        prompts.onModal = {};
    }

    // Connected to a dispenser that reports all zeros.
    void connect() {
        replies.insert("AP", QByteArray::fromHex("025346303030300314"));
        commSetup();
    }

    QString environment(const QString& name) const { return env.value(name); }

    VirtualClock clock;
    VirtualScheduler scheduler{clock};
    ScriptedPort port{clock, false};
    ScriptedPrompts prompts;
    QHash<QString, QString> env;
    PortMap portMap;
    QStringList interpreted;
    Console console{ConsoleSeams{port, clock, scheduler, prompts,
                                 [this](int n) { return portMap.device(n); },
                                 [this](const QString& name) { return environment(name); }}};
};

}  // namespace k7::testing
