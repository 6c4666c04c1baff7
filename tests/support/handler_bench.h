#pragma once

// One handler group on virtual time, without the rest of the console: the forms, the state,
// the monitor log, a scripted port with a scripted dispenser behind it, the four timers, and
// entries that record every call one handler group makes into another.

#include "context/handler_context.h"
#include "context/main_window_state.h"
#include "forms/com_port_set_form.h"
#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "link/device_link.h"
#include "link/frame.h"
#include "link/monitor_text.h"
#include "link/waiter.h"
#include "status/status_interpreter.h"
#include "support/doubles/scripted_dispenser.h"
#include "support/doubles/scripted_port.h"
#include "support/doubles/scripted_prompts.h"
#include "support/doubles/virtual_scheduler.h"

#include <QMap>
#include <QStringList>

#include <memory>

namespace k7::testing {

using namespace std::chrono_literals;

// Records the calls between handler groups, and what they leave with the console and ask of
// it; status replies go on to an interpreter if one is set.
class RecordingEntries final : public HandlerEntries, public StatusEvents, public ConsoleServices {
public:
    explicit RecordingEntries(FakamainForm& main) : main_(main) {}

    void AutostopK7_Click() override { calls.append(QStringLiteral("Stop")); }
    void FakaK7_Click() override { calls.append(QStringLiteral("Dispense(DC)")); }
    void OutAutoK7_Click() override { calls.append(QStringLiteral("Dispense Card to door")); }
    void CLEARDATAK7_Click() override {
        calls.append(QStringLiteral("Set q'ty to Zero"));
        main_.setQuantitiesToZero();
    }
    void CloseComK7_Click() override { calls.append(QStringLiteral("Comm Close")); }
    void AP_Status_ProcessK7(const QString& alarm, const QString& operation, const QString& stacker,
                             const QString& position) override {
        calls.append(QStringLiteral("AP ") + alarm + operation + stacker + position);
        if (interpreter != nullptr) {
            interpreter->AP_Status_ProcessK7(alarm, operation, stacker, position);
        }
    }
    void RF_Status_ProcessK7(const QString& operation, const QString& stacker,
                             const QString& position) override {
        calls.append(QStringLiteral("RF ") + operation + stacker + position);
        if (interpreter != nullptr) {
            interpreter->RF_Status_ProcessK7(operation, stacker, position);
        }
    }
    // What the link explains to the operator, before anything reacts to it.
    void explainPortFailure(const PortError& failure) {
        calls.append(QStringLiteral("explain %1").arg(failure.code()));
    }
    QString environmentVariable(const QString&) const override { return {}; }

    QStringList calls;
    StatusInterpreter* interpreter = nullptr;

private:
    FakamainForm& main_;
};

struct HandlerBench : ScriptedDispenser {
    // The time of day starts at the given seconds since midnight.
    explicit HandlerBench(double startTimeOfDay = 36000.0) : clock(startTimeOfDay) {
        state.CommandIdle = true;
        port.onWrite = [this](const QByteArray& bytes) { dispenserSees(port, bytes); };
        poll->setInterval(100);
        // As the console does: the link explains a port failure first, here to the entries.
        link.setExplanation(
            [this](const PortFault& fault) { entries.explainPortFailure(fault.failure); });
    }

    HandlerContext context() {
        return HandlerContext{
            state,   program, main,
            comPort, monitor, link,
            port,    prompts, WindowTimers{*poll, *dispenseStep, *outStep, *captureStep}};
    }

    // The "Status" list.
    QStringList lines() const { return main.items(k7::FakamainControls::ListK71); }

    VirtualClock clock;
    VirtualScheduler scheduler{clock};
    ScriptedPort port{clock, true};
    ScriptedPrompts prompts;
    FakamainForm main;
    ComPortSetK7Form comPort;
    MonitorText monitor;
    Waiter waiter{clock};
    DeviceLink link{port, waiter, monitor, prompts};
    MainWindowState state;
    ProgramState program;
    std::unique_ptr<Timer> poll = scheduler.createTimer(QStringLiteral("TimerK7"));
    std::unique_ptr<Timer> dispenseStep = scheduler.createTimer(QStringLiteral("fakatimeK71"));
    std::unique_ptr<Timer> outStep = scheduler.createTimer(QStringLiteral("fakatimeK72"));
    std::unique_ptr<Timer> captureStep = scheduler.createTimer(QStringLiteral("shoukatimeK7"));
    RecordingEntries entries{main};
};

}  // namespace k7::testing
