#include "console/console.h"

#include "config/baud_rate_change.h"
#include "config/comm_settings_dialog.h"
#include "config/door_mode.h"
#include "config/port_close.h"
#include "config/port_failure_explanation.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/cycles_page_controls.h"
#include "forms/door_dialog_controls.h"
#include "forms/fakamain_controls.h"
#include "link/serial_port.h"
#include "operations/automatic_test.h"
#include "operations/card_commands.h"
#include "operations/monitor_log.h"
#include "platform/prompts.h"
#include "platform/timers.h"
#include "status/background_poll.h"
#include "status/status_codes.h"
#include "status/status_requests.h"

#include <QFileInfo>

namespace k7 {

namespace {

// How often the console looks whether a device that went away is back: a USB adapter comes
// back within a second or two.
constexpr int kLostDeviceWatchInterval = 500;

// Runs `apply` with the box's state now and whenever it changes, ticked by the operator or set.
void followCheckBox(QObject* owner, Form& form, const QString& name,
                    std::function<void(bool checked)> apply) {
    apply(form.isChecked(name));
    QObject::connect(&form, &Form::controlChanged, owner,
                     [&form, name, apply = std::move(apply)](const QString& changed) {
                         if (changed == name) {
                             apply(form.isChecked(name));
                         }
                     });
}

}  // namespace

Console::Console(ConsoleSeams seams, QObject* parent)
    : QObject(parent),
      port_(seams.port),
      clock_(seams.clock),
      prompts_(seams.prompts),
      environment_(std::move(seams.environment)),
      devicePresent_(seams.devicePresent ? std::move(seams.devicePresent)
                                         : DevicePresence(&k7::devicePresent)),
      comPortForm_(std::move(seams.portLookup)),
      waiter_(seams.clock),
      link_(seams.port, waiter_, monitor_, seams.prompts),
      cycleRecords_(seams.clock),
      cycleExport_(cycleRecords_, seams.prompts),
      cyclesPageForm_(QStringLiteral("CyclesPage")),
      pollTimer_(seams.timers.createTimer(QStringLiteral("TimerK7"))),
      dispenseStepTimer_(seams.timers.createTimer(QStringLiteral("fakatimeK71"))),
      outStepTimer_(seams.timers.createTimer(QStringLiteral("fakatimeK72"))),
      captureStepTimer_(seams.timers.createTimer(QStringLiteral("shoukatimeK7"))),
      lostDeviceWatch_(seams.timers.createTimer(QStringLiteral("lost device watch"))),
      readModel_(ConsoleReadModel::Sources{state_, mainForm_, comPortForm_, cycleRecords_,
                                           diagnostics_, port_, *pollTimer_, *dispenseStepTimer_,
                                           *outStepTimer_, *captureStepTimer_, lastPortOpenFailure_,
                                           seams.clock}),
      statusCodes_(std::make_unique<StatusCodes>(handlerContext(), entries(), events())),
      interpreter_(statusCodes_.get()),
      commSettings_(std::make_unique<CommSettingsDialog>(handlerContext(), events())),
      portClose_(std::make_unique<PortClose>(handlerContext(), entries())),
      statusRequests_(std::make_unique<StatusRequests>(handlerContext(), events())),
      monitorLog_(std::make_unique<MonitorLog>(handlerContext(), services())),
      poll_(std::make_unique<BackgroundPoll>(handlerContext(), events())),
      cardCommands_(std::make_unique<CardCommands>(handlerContext(), events())),
      doorMode_(std::make_unique<DoorMode>(handlerContext(), doorDialogClicks_)),
      automaticTest_(std::make_unique<AutomaticTest>(handlerContext(), entries(), events())),
      baudRateChange_(std::make_unique<BaudRateChange>(handlerContext(), entries())) {
    cyclesPageForm_.declare(CyclesPageControls::ExportCsv);
    pollTimer_->setEnabled(false);
    pollTimer_->setInterval(BackgroundPoll::kInterval);
    for (Timer* step : {dispenseStepTimer_.get(), outStepTimer_.get(), captureStepTimer_.get()}) {
        step->setEnabled(false);
        step->setInterval(0);
    }
    lostDeviceWatch_->setEnabled(false);
    lostDeviceWatch_->setInterval(kLostDeviceWatchInterval);
    lostDeviceWatch_->setHandler([this] { watchForTheLostDevice(); });
    // The monitor's time stamps, when the operator asks for them, read the console's clock.
    monitor_.setClock(&clock_);
    link_.setDiagnostics(&diagnostics_);
    diagnostics_.setListener([this](const QString& line) {
        mainForm_.setText(FakamainControls::DiagnosticsLine, line);
        readModel_.notifyChanged();
    });
    diagnostics_.setUnansweredListener([this](const QString& line) {
        mainForm_.setText(FakamainControls::UnansweredLine, line);
        readModel_.notifyChanged();
    });
    // Every port failure, whoever met it, is explained to the operator first, then heard in
    // this order: the poll, the automatic test, the console itself.
    link_.setExplanation(
        [this](const PortFault& fault) { explainPortFailure(fault, mainForm_, prompts_); });
    link_.addFailureListener([this](const PortFault& fault) { poll_->portFailed(fault); });
    link_.addFailureListener([this](const PortFault& fault) { automaticTest_->portFailed(fault); });
    link_.addFailureListener([this](const PortFault& fault) { portFailed(fault); });
    wireHandlers();
}

Console::~Console() = default;

HandlerContext Console::handlerContext() {
    return HandlerContext{
        state_,
        programState_,
        mainForm_,
        comPortForm_,
        monitor_,
        link_,
        port_,
        prompts_,
        WindowTimers{*pollTimer_, *dispenseStepTimer_, *outStepTimer_, *captureStepTimer_}};
}

// Every click and timer of the console, and who handles it; no click is wired anywhere else.
void Console::wireHandlers() {
    aboutForm_.onClick(AboutDialogControls::Command2, [this] { AboutDialog_Command2_Click(); });

    mainForm_.onClick(FakamainControls::ComSetK7, [this] { ComSetK7_Click(); });
    mainForm_.onClick(FakamainControls::CloseComK7, [this] { portClose_->CloseComK7_Click(); });
    mainForm_.onClick(FakamainControls::Endprg, [this] { Endprg_Click(); });
    mainForm_.onClick(FakamainControls::RFK7, [this] { statusRequests_->RFK7_Click(); });
    mainForm_.onClick(FakamainControls::APK7, [this] { statusRequests_->APK7_Click(); });
    mainForm_.onClick(FakamainControls::FakaK7, [this] { cardCommands_->FakaK7_Click(); });
    mainForm_.onClick(FakamainControls::FCK7, [this] { cardCommands_->FCK7_Click(); });
    mainForm_.onClick(FakamainControls::ShoukaK7, [this] { cardCommands_->ShoukaK7_Click(); });
    mainForm_.onClick(FakamainControls::RSK7, [this] { cardCommands_->RSK7_Click(); });
    mainForm_.onClick(FakamainControls::OutAutoK7, [this] { cardCommands_->OutAutoK7_Click(); });
    mainForm_.onClick(FakamainControls::CLEARDATAK7,
                      [this] { cardCommands_->CLEARDATAK7_Click(); });
    mainForm_.onClick(FakamainControls::CSK7, [this] { baudRateChange_->CSK7_Click(); });
    mainForm_.onClick(FakamainControls::AutofakaK7, [this] { automaticTest_->AutofakaK7_Click(); });
    mainForm_.onClick(FakamainControls::AutostopK7, [this] { automaticTest_->AutostopK7_Click(); });
    mainForm_.onClick(FakamainControls::CheckK71, [this] { automaticTest_->CheckK71_Click(); });
    mainForm_.onClick(FakamainControls::SIK7, [this] { doorMode_->SIK7_Click(); });
    mainForm_.onClick(FakamainControls::INK7, [this] { doorMode_->INK7_Click(); });
    mainForm_.onClick(FakamainControls::ClearSDTDText,
                      [this] { monitorLog_->ClearSDTDText_Click(); });
    mainForm_.onClick(FakamainControls::SaveSDTDText,
                      [this] { monitorLog_->SaveSDTDText_Click(); });
    // "Record Data" has no handler of its own: the monitor log follows the box.
    followCheckBox(this, mainForm_, FakamainControls::Check1,
                   [this](bool checked) { monitor_.setRecordData(checked); });

    cyclesPageForm_.onClick(CyclesPageControls::ExportCsv,
                            [this] { cycleExport_.ExportCsv_Click(); });

    comPortForm_.onClick(ComPortSetK7Controls::Command1,
                         [this] { commSettings_->Command1_Click(); });
    comPortForm_.onClick(ComPortSetK7Controls::Command2,
                         [this] { commSettings_->Command2_Click(); });

    // The door dialogs, built afresh each time "Door Status(SI)" or "Door Set(NI)" shows one.
    doorDialogClicks_.wireStatus = [](QuelmK7DoorSiForm& dialog) {
        dialog.onClick(DoorSiControls::Command1, [&dialog] { dialog.Command1_Click(); });
    };
    doorDialogClicks_.wireSetting = [](QuelmK7DoorSetForm& dialog) {
        for (const QString& option :
             {DoorSetControls::Option1, DoorSetControls::Option2, DoorSetControls::Option3}) {
            dialog.onClick(option, [&dialog, option] { dialog.select(option); });
        }
        dialog.onClick(DoorSetControls::Command1, [&dialog] { dialog.Command1_Click(); });
        dialog.onClick(DoorSetControls::Command2, [&dialog] { dialog.Command2_Click(); });
    };

    pollTimer_->setHandler([this] { poll_->TimerK7_Timer(); });
    dispenseStepTimer_->setHandler([this] { automaticTest_->fakatimeK71_Timer(); });
    outStepTimer_->setHandler([this] { automaticTest_->fakatimeK72_Timer(); });
    captureStepTimer_->setHandler([this] { automaticTest_->shoukatimeK7_Timer(); });
}

void Console::AutostopK7_Click() {
    automaticTest_->AutostopK7_Click();
}

void Console::FakaK7_Click() {
    cardCommands_->FakaK7_Click();
}

void Console::OutAutoK7_Click() {
    cardCommands_->OutAutoK7_Click();
}

void Console::CLEARDATAK7_Click() {
    cardCommands_->CLEARDATAK7_Click();
}

void Console::CloseComK7_Click() {
    portClose_->CloseComK7_Click();
}

void Console::AP_Status_ProcessK7(const QString& alarmCode, const QString& operationCode,
                                  const QString& stackerCode, const QString& positionCode) {
    cycleRecords_.noteReply(alarmCode + operationCode + stackerCode + positionCode);
    interpreter_->AP_Status_ProcessK7(alarmCode, operationCode, stackerCode, positionCode);
}

void Console::RF_Status_ProcessK7(const QString& operationCode, const QString& stackerCode,
                                  const QString& positionCode) {
    interpreter_->RF_Status_ProcessK7(operationCode, stackerCode, positionCode);
}

void Console::cardCommandAccepted(CardOperation operation, const QString& command) {
    cycleRecords_.accepted(operation, command, state_.AutoModeCapture || state_.AutoModeOut);
}

void Console::cardOperationClosed(CardOperation operation, bool success) {
    cycleRecords_.closed(operation, success);
}

void Console::testStarting() {
    cycleRecords_.testStarting();
}

void Console::testRunningChanged() {
    readModel_.notifyChanged();
}

QString Console::environmentVariable(const QString& name) const {
    if (environment_) {
        return environment_(name);
    }
    return qEnvironmentVariable(name.toLocal8Bit().constData());
}

void Console::portFailed(const PortFault& fault) {
    if (fault.site == PortFaultSite::Opening) {
        lastPortOpenFailure_ = fault.failure.message();
    }
    // The device went away, in an exchange or while idle: the port is closed by then, and the
    // next exchange says it is not open; the operator hears when the device is back.
    if (fault.code() == PortFailure::DeviceLost) {
        lostPort_ = port_.commPort();
        const std::optional<PortMap::Device> device = comPortForm_.device(lostPort_);
        lostDevicePath_ = device ? device->path : QString();
        lostDeviceWatch_->setEnabled(!lostDevicePath_.isEmpty());
    }
}

void Console::watchForTheLostDevice() {
    if (port_.isOpen()) {
        lostDeviceWatch_->setEnabled(false);
        return;
    }
    if (devicePresent_(lostDevicePath_)) {
        // The operator knows the cable is good and what to do next.
        lostDeviceWatch_->setEnabled(false);
        mainForm_.setText(FakamainControls::StatusBarLine,
                          QStringLiteral("COM%1 is back: Comm Setup connects").arg(lostPort_));
    }
}

void Console::setStatusInterpreter(std::unique_ptr<StatusInterpreter> interpreter) {
    replacedInterpreter_ = std::move(interpreter);
    interpreter_ = replacedInterpreter_ ? replacedInterpreter_.get()
                                        : static_cast<StatusInterpreter*>(statusCodes_.get());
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
    CloseComK7_Click();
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
                         captureStepTimer_.get(), lostDeviceWatch_.get()}) {
        timer->setEnabled(false);
    }
}

}  // namespace k7
