#include "status/background_poll.h"

#include "context/main_window_state.h"
#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "link/device_link.h"
#include "link/reply_reader.h"
#include "platform/timers.h"

namespace k7 {

void BackgroundPoll::followFlag(const QString& button, bool allowed) {
    FakamainForm& form = context_.main;
    if (form.isEnabled(button) != allowed) {
        form.setEnabled(button, allowed);
    }
}

void BackgroundPoll::TimerK7_Timer() {
    MainWindowState& state = context_.state;
    if (!state.CommandIdle) {
        return;
    }
    state.CommandIdle = false;
    if (!state.AutoRunning) {
        followFlag(FakamainControls::FakaK7, context_.program.DispenseAllowed);
        followFlag(FakamainControls::ShoukaK7, context_.program.CaptureAllowed);
    }
    Timer& timer = context_.timers.TimerK7;
    if (timer.interval() == 1000 || timer.interval() == 500) {
        timer.setEnabled(false);
        timer.setInterval(kInterval);
        timer.setEnabled(true);
    }
    AP_Status_Poll();
    state.CommandIdle = true;
}

void BackgroundPoll::AP_Status_Poll() {
    DeviceLink& link = context_.link;
    if (link.Host_Command_Unit_timeK7(QStringLiteral("AP")) != ExchangeResult::Ok) {
        return;
    }
    std::optional<QStringList> status;
    try {
        // Only a 9-byte reply with "S", "F" in bytes 1 and 2 is used; neither the first byte,
        // the end byte nor the block check decides anything. The last two are looked at only
        // to tell the operator in the status bar.
        status = interpretedStatus(link, readReply(link, kReplyPause), ReplyShape::ap());
    } catch (const PortError& failure) {
        // The port failed between the acknowledge and the reply (unplugged, for one).
        link.reportFailure(failure);
        return;
    }
    if (status) {
        events_.AP_Status_ProcessK7(status->at(0), status->at(1), status->at(2), status->at(3));
    }
}

void BackgroundPoll::portFailed(const PortFault& fault) {
    if (fault.portNotOpen()) {
        context_.timers.TimerK7.setEnabled(false);
    }
}

}  // namespace k7
