// The dispenser's side of the line as arbitrary bytes: a whole console on virtual time, driven
// by operator actions that the input chooses, answered by a dispenser whose every acknowledge
// and reply the input writes. The same input also plays a host towards the simulated
// dispenser's model. Nothing may crash, hang or trip a sanitizer.
//
// The input is read front to back (fuzz_input.h), so seeds can be written by hand:
//
//   input   := action*                       at most kMaxActions are run
//   action  := op args                       op modulo kActionCount, see runAction()
//
// Whenever the console writes a command frame, the dispenser reads its answer from the input:
//
//   answer  := how [ack-byte] reply-length reply-bytes
//   how bits 0-1  what comes back: 0 ACK, 1 nothing, 2 NAK, 3 ack-byte (which follows `how`)
//   how bits 2-3  when it comes: 0 after 5 ms, 1 at once, 2 after 1.4 s, 3 after 2.6 s
//   how bits 4-5  when the reply comes: 0 20 ms after ENQ, 1 right behind the acknowledge,
//                 2 600 ms after ENQ, 3 its first half 20 ms after ENQ and the rest 700 ms later
//
// A dispenser that is asked past the end of the input acknowledges at once and sends nothing.

#include "config/comm_settings_dialog.h"
#include "console/console.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/door_dialog_controls.h"
#include "forms/door_dialog_forms.h"
#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "fuzz_input.h"
#include "link/frame.h"
#include "sim/dispenser_model.h"
#include "status/status_codes.h"
#include "support/doubles/scripted_port.h"
#include "support/doubles/scripted_prompts.h"
#include "support/doubles/virtual_scheduler.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;
using k7::Clock;
using k7::fuzz::FuzzInput;
using k7::testing::ScriptedPort;
using Micros = Clock::Micros;

constexpr int kMaxActions = 256;
// Time passes in steps of this: a box left open, or the timers run for up to 127 steps.
constexpr Micros kPollStep = 100ms;
// The timers run for a number of ticks at most this long.
constexpr Micros kMaxTicking = 15s;
// Ticks in all for one input, wherever they fire.
constexpr int kTickBudget = 2000;
// Timers may also run while a box is open, and again while a box opened by them is open, but
// no deeper: every input ends in bounded virtual time.
constexpr int kMaxOpenBoxDepth = 2;

QString latin1(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

// The settings dialog names a device for the odd port numbers and none for the even ones.
std::optional<k7::PortMap::Device> deviceOf(int number) {
    if (number % 2 == 0) {
        return std::nullopt;
    }
    return k7::PortMap::Device{QStringLiteral("/dev/ttyUSB%1").arg(number / 2),
                               number == 1 ? QStringLiteral("USB serial") : QString()};
}

// The dispenser on the line, answering from the fuzz input.
class LineDispenser {
public:
    LineDispenser(FuzzInput& input, ScriptedPort& port) : input_(input), port_(port) {}

    void hostWrote(const QByteArray& bytes) {
        if (!bytes.isEmpty() && bytes.at(0) == k7::Byte::STX) {
            answerFrame();
        } else if (bytes == QByteArray(1, k7::Byte::ENQ)) {
            answerEnquiry();
        }
    }

private:
    void answerFrame() {
        const uint8_t how = input_.byte();
        QByteArray acknowledge;
        switch (how & 0x03) {
            case 0:
                acknowledge = QByteArray(1, k7::Byte::ACK);
                break;
            case 1:
                break;
            case 2:
                acknowledge = QByteArray(1, k7::Byte::NAK);
                break;
            default:
                acknowledge = QByteArray(1, static_cast<char>(input_.byte()));
                break;
        }
        static constexpr std::array<Micros, 4> kAckAfter = {5ms, 0ms, 1400ms, 2600ms};
        const Micros ackAfter = kAckAfter[(how >> 2) & 0x03];
        reply_ = input_.piece();
        replyTiming_ = (how >> 4) & 0x03;
        if (replyTiming_ == 1) {
            acknowledge += reply_;
            reply_.clear();
        }
        send(ackAfter, acknowledge);
    }

    void answerEnquiry() {
        if (reply_.isEmpty()) {
            return;
        }
        switch (replyTiming_) {
            case 2:
                send(600ms, reply_);
                break;
            case 3: {
                const qsizetype head = reply_.size() / 2;
                send(20ms, reply_.left(head));
                send(720ms, reply_.mid(head));
                break;
            }
            default:
                send(20ms, reply_);
                break;
        }
        reply_.clear();
    }

    // Nothing to send is no input: a port that has input waiting has bytes to read.
    void send(Micros after, const QByteArray& bytes) {
        if (!bytes.isEmpty()) {
            port_.inputAfter(after, bytes);
        }
    }

    FuzzInput& input_;
    ScriptedPort& port_;
    QByteArray reply_;
    int replyTiming_ = 0;
};

// What the operator does in the next dialog that opens.
struct DialogPlan {
    bool ok = true;
    int doorOption = -1;  // 0 to 2 picks Option1 to Option3; otherwise left as loaded
};

struct Bench {
    explicit Bench(FuzzInput& in) : input(in), dispenser(in, port) {
        port.onWrite = [this](const QByteArray& bytes) { dispenser.hostWrote(bytes); };
        prompts.whileOpen = [this] { whileBoxOpen(); };
        prompts.onModal = [this](k7::Form& dialog) { actInDialog(dialog); };
        console.start();
        console.aboutForm().click(k7::AboutDialogControls::Command2);
    }

    void whileBoxOpen() {
        if (openBoxTime <= Micros(0) || openBoxDepth >= kMaxOpenBoxDepth) {
            return;
        }
        ++openBoxDepth;
        letTimePass(openBoxTime, kTickBudget);
        --openBoxDepth;
    }

    // Runs the timers for the given ticks or time, whichever ends first, within the budget.
    void letTimePass(Micros duration, int ticks) {
        const int until = std::min(scheduler.ticksFired() + ticks, kTickBudget);
        scheduler.runUntil([this, until] { return scheduler.ticksFired() >= until; }, duration);
    }

    void actInDialog(k7::Form& dialog) {
        const DialogPlan plan = nextDialog;
        nextDialog = {};
        if (auto* doorSet = qobject_cast<k7::QuelmK7DoorSetForm*>(&dialog)) {
            static const std::array<QString, 3> options = {k7::DoorSetControls::Option1,
                                                           k7::DoorSetControls::Option2,
                                                           k7::DoorSetControls::Option3};
            if (plan.doorOption >= 0 && plan.doorOption <= 2) {
                doorSet->click(options[static_cast<std::size_t>(plan.doorOption)]);
            }
            doorSet->click(plan.ok ? k7::DoorSetControls::Command1 : k7::DoorSetControls::Command2);
        } else if (qobject_cast<k7::QuelmK7DoorSiForm*>(&dialog) != nullptr) {
            dialog.click(k7::DoorSiControls::Command1);  // its one button
        } else {
            dialog.click(plan.ok ? k7::ComPortSetK7Controls::Command1
                                 : k7::ComPortSetK7Controls::Command2);
        }
    }

    k7::FakamainForm& main() { return console.mainForm(); }

    // The operator types into a control, as far as it takes typing now.
    void type(const QString& control, const QString& text) {
        if (main().isEnabled(control)) {
            main().setText(control, text);
        }
    }

    void commSetup() { main().click(k7::FakamainControls::ComSetK7); }

    k7::sim::DispenserModel& model() {
        if (!model_) {
            const uint8_t b = input.byte();
            k7::sim::DispenserOptions options;
            options.cards = b & 0x3F;
            options.binCapacity = 1 + (b >> 6);
            model_.emplace(options);
        }
        return *model_;
    }

    void runAction(uint8_t op);

    FuzzInput& input;
    k7::VirtualClock clock;
    k7::VirtualScheduler scheduler{clock};
    ScriptedPort port{clock, false};
    LineDispenser dispenser;
    k7::ScriptedPrompts prompts;
    DialogPlan nextDialog;
    Micros openBoxTime{0};
    int openBoxDepth = 0;
    std::optional<k7::sim::DispenserModel> model_;
    Micros modelNow{0};
    k7::Console console{k7::ConsoleSeams{port, clock, scheduler, prompts, deviceOf,
                                         [](const QString&) { return QString(); }}};
};

constexpr int kActionCount = 25;

void Bench::runAction(uint8_t op) {
    switch (op % kActionCount) {
        case 0:  // "Comm Setup", OK
            nextDialog = {};
            commSetup();
            break;
        case 1:  // "Comm Setup", Cancel
            nextDialog = {false};
            commSetup();
            break;
        case 2: {  // "Comm Setup", one combo typed, OK
            static const std::array<QString, 5> kCombos = {
                k7::ComPortSetK7Controls::PortCombo, k7::ComPortSetK7Controls::BaudCombo,
                k7::ComPortSetK7Controls::ParityCombo, k7::ComPortSetK7Controls::DatabitCombo,
                k7::ComPortSetK7Controls::StopbitCombo};
            const QString combo = kCombos[input.byte() % kCombos.size()];
            const QString text = latin1(input.piece());
            console.comPortForm().setText(combo, text);
            nextDialog = {};
            commSetup();
            break;
        }
        case 3:
            main().click(k7::FakamainControls::APK7);
            break;
        case 4:
            main().click(k7::FakamainControls::RFK7);
            break;
        case 5: {  // time passes: the poll and the step timers tick
            const uint8_t b = input.byte();
            if ((b & 0x80) == 0) {
                letTimePass(kMaxTicking, b + 1);
            } else {
                letTimePass(kPollStep * (b & 0x7F), kTickBudget);
            }
            break;
        }
        case 6:
            main().click(k7::FakamainControls::FakaK7);
            break;
        case 7:
            main().click(k7::FakamainControls::ShoukaK7);
            break;
        case 8:
            nextDialog = {};
            main().click(k7::FakamainControls::SIK7);
            break;
        case 9: {
            const uint8_t b = input.byte();
            nextDialog = {(b & 0x04) == 0, b & 0x03};
            main().click(k7::FakamainControls::INK7);
            break;
        }
        case 10: {  // "Auto Dispense" with a quantity
            const uint8_t b = input.byte();
            const bool outOfDoor = (b & 0x01) != 0;
            main().setChecked(k7::FakamainControls::OptionK72_0, !outOfDoor);
            main().setChecked(k7::FakamainControls::OptionK72_1, outOfDoor);
            if (!main().isChecked(k7::FakamainControls::CheckK71)) {
                main().setChecked(k7::FakamainControls::CheckK71, true);
                main().click(k7::FakamainControls::CheckK71);
            }
            type(k7::FakamainControls::TextK71,
                 (b & 0x02) != 0 ? latin1(input.piece()) : QString::number(b >> 2));
            main().click(k7::FakamainControls::AutofakaK7);
            break;
        }
        case 11:
            main().click(k7::FakamainControls::AutostopK7);
            break;
        case 12:
            main().click(k7::FakamainControls::RSK7);
            break;
        case 13: {  // "Dispense(FC)" to a position from the list, or to typed text
            const uint8_t b = input.byte();
            const QStringList positions = main().items(k7::FakamainControls::QuelmK7FcAdd);
            type(k7::FakamainControls::QuelmK7FcAdd,
                 b < positions.size() ? positions.at(b) : latin1(input.piece()));
            main().click(k7::FakamainControls::FCK7);
            break;
        }
        case 14: {  // "Change Baud Rate(CS)"
            const uint8_t b = input.byte();
            const QStringList rates = main().items(k7::FakamainControls::cmbBautK7);
            type(k7::FakamainControls::cmbBautK7,
                 b < rates.size() ? rates.at(b) : latin1(input.piece()));
            main().click(k7::FakamainControls::CSK7);
            break;
        }
        case 15:
            main().click(k7::FakamainControls::CloseComK7);
            break;
        case 16: {  // the interpreters, called directly
            const QByteArray codes = input.bytes(4).leftJustified(4, '0');
            console.statusCodes().AP_Status_ProcessK7(
                latin1(codes.mid(0, 1)), latin1(codes.mid(1, 1)), latin1(codes.mid(2, 1)),
                latin1(codes.mid(3, 1)));
            break;
        }
        case 17: {
            const QByteArray codes = input.bytes(3).leftJustified(3, '0');
            console.statusCodes().RF_Status_ProcessK7(
                latin1(codes.mid(0, 1)), latin1(codes.mid(1, 1)), latin1(codes.mid(2, 1)));
            break;
        }
        case 18:  // the operator leaves boxes open for a while from now on
            openBoxTime = kPollStep * (input.byte() % 32);
            break;
        case 19: {  // "Record Data"
            const bool on = !main().isChecked(k7::FakamainControls::Check1);
            main().setChecked(k7::FakamainControls::Check1, on);
            main().click(k7::FakamainControls::Check1);
            break;
        }
        case 20:
            main().click(k7::FakamainControls::CLEARDATAK7);
            main().click(k7::FakamainControls::ClearSDTDText);
            break;
        case 21: {  // the port fails the next operations of one kind
            static const std::array<int, 7> kCodes = {k7::PortFailure::NoSuchPort,
                                                      k7::PortFailure::PortInUse,
                                                      k7::PortFailure::PortNotOpen,
                                                      k7::PortFailure::BadSettings,
                                                      k7::PortFailure::PermissionDenied,
                                                      k7::PortFailure::DeviceLost,
                                                      k7::PortFailure::Other};
            const auto operation = static_cast<ScriptedPort::Operation>(input.byte() % 7);
            const uint8_t b = input.byte();
            port.failOn(operation, kCodes[b % kCodes.size()], 1 + (b >> 6));
            break;
        }
        case 22: {  // a host's bytes into the simulated dispenser
            k7::sim::DispenserModel& simulated = model();
            static const std::array<qint32, 4> kRates = {0, 9600, 1200, 38400};
            const uint8_t b = input.byte();
            modelNow += 10ms * (b >> 2);
            simulated.receive(input.piece(), modelNow, kRates[b & 0x03]);
            const Micros until = modelNow + 50ms * input.byte();
            for (int i = 0; i < 64; ++i) {
                const std::optional<Micros> due = simulated.nextDue();
                if (!due || *due > until) {
                    break;
                }
                modelNow = std::max(modelNow, *due);
                simulated.takeOutput(modelNow);
            }
            simulated.advanceTo(until);
            modelNow = until;
            break;
        }
        case 23: {  // a control line to the simulated dispenser
            bool ok = false;
            k7::sim::applyControlCommand(model(), latin1(input.piece()), &ok);
            break;
        }
        case 24:
            main().click(k7::FakamainControls::OutAutoK7);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // Forms and the console are QObjects; give them the application object Qt expects.
    static int argc = 1;
    static char name[] = "fuzz_dispenser_line";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    auto bench = std::make_unique<Bench>(input);
    for (int i = 0; i < kMaxActions && !input.atEnd(); ++i) {
        bench->runAction(input.byte());
    }
    bench->main().click(k7::FakamainControls::Endprg);
    return 0;
}
