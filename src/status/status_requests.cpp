#include "status/status_requests.h"

#include "context/main_window_state.h"
#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "link/device_link.h"
#include "link/reply_reader.h"

namespace k7 {

void StatusRequests::RFK7_Click() {
    request(false);
}

void StatusRequests::APK7_Click() {
    request(true);
}

void StatusRequests::request(bool advanced) {
    MainWindowState& state = context_.state;
    if (!state.CommandIdle) {
        return;
    }
    state.CommandIdle = false;
    if (!advanced) {
        state.DispensePending = false;
    }
    FakamainForm& form = context_.main;
    form.clearItems(FakamainControls::ListK71);
    form.setText(FakamainControls::QuelmK7BACKVELUE, QString());

    DeviceLink& link = context_.link;
    const QString command = advanced ? QStringLiteral("AP") : QStringLiteral("RF");
    if (link.Host_Command_UnitK7(command) == ExchangeResult::Ok) {
        try {
            const std::optional<QStringList> status = Reply_Read_UnitK7(
                link, context_.monitor, advanced ? ReplyShape::ap() : ReplyShape::rf());
            if (status) {
                form.setText(FakamainControls::QuelmK7BACKVELUE, status->join(QString()));
                StatusEvents& interpreter = events_;
                if (advanced) {
                    interpreter.AP_Status_ProcessK7(status->at(0), status->at(1), status->at(2),
                                                    status->at(3));
                } else {
                    interpreter.RF_Status_ProcessK7(status->at(0), status->at(1), status->at(2));
                }
            }
        } catch (const PortError& failure) {
            // The port failed between the acknowledge and the reply (unplugged, for one).
            link.reportFailure(failure);
        }
    }
    state.CommandIdle = true;
}

}  // namespace k7
