#include "forms/console.h"

#include "config/comm_settings_dialog.h"
#include "config/port_close.h"
#include "forms/monitor_log.h"
#include "forms/status_requests.h"
#include "link/serial_port.h"
#include "platform/prompts.h"
#include "platform/timers.h"
#include "status/status_interpreter.h"

namespace k7 {

Console::Console(ConsoleSeams seams, QObject* parent)
    : QObject(parent),
      port_(seams.port),
      clock_(seams.clock),
      prompts_(seams.prompts),
      environment_(std::move(seams.environment)),
      comPortForm_(std::move(seams.portLookup)),
      waiter_(seams.clock),
      link_(seams.port, waiter_, monitor_, seams.prompts),
      pollTimer_(seams.timers.createTimer(QStringLiteral("TimerK7"))),
      dispenseStepTimer_(seams.timers.createTimer(QStringLiteral("fakatimeK71"))),
      outStepTimer_(seams.timers.createTimer(QStringLiteral("fakatimeK72"))),
      captureStepTimer_(seams.timers.createTimer(QStringLiteral("shoukatimeK7"))),
      interpreter_(std::make_unique<StatusInterpreter>()),
      commSettings_(std::make_unique<CommSettingsDialog>(*this)),
      portClose_(std::make_unique<PortClose>(*this)),
      statusRequests_(std::make_unique<StatusRequests>(*this)),
      monitorLog_(std::make_unique<MonitorLog>(*this)) {
    pollTimer_->setEnabled(false);
    pollTimer_->setInterval(100);
    for (Timer* step : {dispenseStepTimer_.get(), outStepTimer_.get(), captureStepTimer_.get()}) {
        step->setEnabled(false);
        step->setInterval(0);
    }
    link_.setPollTimer(pollTimer_.get());
    link_.setFailureListener([this](const PortError& failure) { explainPortFailure(failure); });
    monitor_.setRecordData(mainForm_.isChecked(QStringLiteral("Check1")));
    connect(&mainForm_, &Form::controlChanged, this, [this](const QString& name) {
        if (name == QLatin1String("Check1")) {
            monitor_.setRecordData(mainForm_.isChecked(name));
        }
    });
    wireHandlers();
}

Console::~Console() = default;

void Console::wireHandlers() {
    aboutForm_.onClick(QStringLiteral("Command2"), [this] { AboutDialog_Command2_Click(); });

    mainForm_.onClick(QStringLiteral("ComSetK7"), [this] { ComSetK7_Click(); });
    mainForm_.onClick(QStringLiteral("CloseComK7"), [this] { portClose_->CloseComK7_Click(); });
    mainForm_.onClick(QStringLiteral("Endprg"), [this] { Endprg_Click(); });
    mainForm_.onClick(QStringLiteral("RFK7"), [this] { statusRequests_->RFK7_Click(); });
    mainForm_.onClick(QStringLiteral("APK7"), [this] { statusRequests_->APK7_Click(); });
    mainForm_.onClick(QStringLiteral("CLEARDATAK7"), [this] { mainForm_.setQuantitiesToZero(); });
    mainForm_.onClick(QStringLiteral("ClearSDTDText"),
                      [this] { monitorLog_->ClearSDTDText_Click(); });
    mainForm_.onClick(QStringLiteral("SaveSDTDText"),
                      [this] { monitorLog_->SaveSDTDText_Click(); });

    comPortForm_.onClick(QStringLiteral("Command1"), [this] { commSettings_->Command1_Click(); });
    comPortForm_.onClick(QStringLiteral("Command2"), [this] { commSettings_->Command2_Click(); });
}

QString Console::environmentVariable(const QString& name) const {
    if (environment_) {
        return environment_(name);
    }
    return qEnvironmentVariable(name.toLocal8Bit().constData());
}

void Console::explainPortFailure(const PortError& failure) {
    // A port that is not open has its own box ("Setup Comm. Port first").
    if (failure.code() != PortFailure::PortNotOpen) {
        mainForm_.setText(QStringLiteral("StatusBarLine"), failure.message());
    }
}

void Console::setStatusInterpreter(std::unique_ptr<StatusInterpreter> interpreter) {
    interpreter_ = interpreter ? std::move(interpreter) : std::make_unique<StatusInterpreter>();
}

void Console::start() {
    aboutForm_.setOpen(true);
}

void Console::aboutDialogClosedByOperator() {
    // Closing the window that "Dispenser" already closed is no request to end.
    if (!aboutForm_.isOpen()) {
        return;
    }
    aboutForm_.setOpen(false);
    emit quitRequested();
}

void Console::AboutDialog_Command2_Click() {
    Fakamain_Load();
    mainForm_.setOpen(true);
    aboutForm_.setOpen(false);
}

void Console::Fakamain_Load() {
    state_.CommandIdle = true;
    state_.LastOpCapture = false;
    state_.LastOpDispense = false;
}

void Console::ComSetK7_Click() {
    comPortForm_.refreshPortDevice();
    prompts_.showModal(comPortForm_);
}

void Console::Endprg_Click() {
    portClose_->CloseComK7_Click();
    stopAllTimers();
    mainForm_.setOpen(false);
    emit quitRequested();
}

void Console::mainWindowClosedByOperator() {
    // After "Exit" the program is already ending.
    if (!mainForm_.isOpen()) {
        return;
    }
    stopAllTimers();
    port_.close();
    mainForm_.setOpen(false);
    emit quitRequested();
}

void Console::stopAllTimers() {
    for (Timer* timer : {pollTimer_.get(), dispenseStepTimer_.get(), outStepTimer_.get(),
                         captureStepTimer_.get()}) {
        timer->setEnabled(false);
    }
}

}  // namespace k7
