#include "config/door_mode.h"

#include "context/main_window_state.h"
#include "forms/door_dialog_forms.h"
#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "link/device_link.h"
#include "link/monitor_text.h"
#include "link/reply_reader.h"
#include "platform/prompts.h"

namespace k7 {

namespace {

// The reply to "SI": start byte, "S", "I", the door mode character, end byte, block check.
const ReplyShape kDoorReply{6, 'S', 'I', 1};

}  // namespace

bool DoorMode::takeCommandIdle() {
    MainWindowState& state = context_.state;
    if (!state.CommandIdle) {
        return false;
    }
    state.CommandIdle = false;
    return true;
}

bool DoorMode::readDoorSetting() {
    DeviceLink& link = context_.link;
    if (link.Host_Command_UnitK7(QStringLiteral("SI")) != ExchangeResult::Ok) {
        return false;
    }
    try {
        const ReceivedReply reply = readReply(link, 500);
        if (reply.length == 0) {
            return false;
        }
        context_.monitor.append(replyLine(reply));
        if (!statusCharacters(reply, kDoorReply)) {
            return false;
        }
        context_.program.DoorSetting = static_cast<quint8>(reply.bytes.at(3));
        return true;
    } catch (const PortError& failure) {
        // The port failed between the acknowledge and the reply (unplugged, for one).
        link.reportFailure(failure);
        return false;
    }
}

void DoorMode::SI() {
    if (!takeCommandIdle()) {
        return;
    }
    FakamainForm& form = context_.main;
    form.clearItems(FakamainControls::ListK71);
    form.setText(FakamainControls::QuelmK7BACKVELUE, QString());
    readDoorSetting();
    context_.state.CommandIdle = true;
}

void DoorMode::SIK7_Click() {
    if (!takeCommandIdle()) {
        return;
    }
    FakamainForm& form = context_.main;
    form.clearItems(FakamainControls::ListK71);
    form.setText(FakamainControls::QuelmK7BACKVELUE, QString());
    context_.program.DoorSetting = 0;
    if (readDoorSetting()) {
        // Shown whatever mode came back; the poll stays held off until OK.
        QuelmK7DoorSiForm dialog(context_.program.DoorSetting);
        if (dialogClicks_.wireStatus) {
            dialogClicks_.wireStatus(dialog);
        }
        dialog.Form_Load();
        context_.prompts.showModal(dialog);
    }
    context_.state.CommandIdle = true;
}

void DoorMode::INK7_Click() {
    ProgramState& program = context_.program;
    program.DoorSetting = 0;
    SI();
    // Busy, no answer, a malformed reply or a mode byte of 0: nothing to offer.
    if (program.DoorSetting == 0) {
        return;
    }
    {
        QuelmK7DoorSetForm dialog(program.DoorSetting, program.DoorOptionChoice);
        if (dialogClicks_.wireSetting) {
            dialogClicks_.wireSetting(dialog);
        }
        dialog.Form_Load();
        context_.prompts.showModal(dialog);
    }
    // The poll runs while the operator chooses, and may be talking to the dispenser now.
    if (!takeCommandIdle()) {
        return;
    }
    FakamainForm& form = context_.main;
    form.setText(FakamainControls::QuelmK7BACKVELUE, QString());
    form.clearItems(FakamainControls::ListK71);

    const quint8 choice = program.DoorOptionChoice;
    if (DoorModes::meaning(choice).isEmpty()) {
        // Cancel: nothing is sent and nothing is shown.
        context_.state.CommandIdle = true;
        return;
    }
    const QString command = QStringLiteral("IN") + QChar::fromLatin1(static_cast<char>(choice));
    Prompts& prompts = context_.prompts;
    if (context_.link.Host_Command_UnitK7(command) == ExchangeResult::Ok) {
        prompts.showMessage(QStringLiteral("Door Setting Success"), QStringLiteral("Message"),
                            PromptIcon::Information);
    } else {
        prompts.showMessage(QStringLiteral("Door Setting Fail"), QStringLiteral("Caution"),
                            PromptIcon::Exclamation);
    }
    context_.state.CommandIdle = true;
}

}  // namespace k7
