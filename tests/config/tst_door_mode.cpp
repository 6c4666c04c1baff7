/*
 * Tests the main window's two door buttons: SIK7 asks the dispenser for its door mode and shows
 * it, while INK7 asks likewise, offers the modes and sends the chosen one with "IN". DoorBench
 * connects to a scripted dispenser, and its modal hook records what a dialog shows before it runs
 * the test's own action. SimulatedBench runs the console against the dispenser model instead.
 * CommandIdle is the flag by which handlers share the dispenser: it has to be true again when a
 * door handler ends, and stay untouched while another handler holds it.
 */
#include "console/console_internals.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/door_dialog_controls.h"
#include "forms/fakamain_controls.h"
#include "sim/dispenser_model.h"
#include "sim/simulated_port.h"
#include "support/console_bench.h"

#include <QTest>

using namespace k7;
using namespace k7::testing;

namespace fm = k7::FakamainControls;
namespace comm = k7::ComPortSetK7Controls;
namespace doorSi = k7::DoorSiControls;
namespace doorSet = k7::DoorSetControls;
namespace about = k7::AboutDialogControls;

namespace {

const QString kProhibit = QStringLiteral("Prohibit the card in");
const QString kToBin = QStringLiteral("Allow the card in and move card to Error Card Bin");
const QString kToExpansion = QStringLiteral("Allow the card in and move card To Expansibility ");

// The dispenser's answer to "SI": STX, "S", "I", the mode byte, ETX, block check.
QByteArray doorReply(char mode) {
    return sim::DispenserModel::replyFrame('I', QByteArray(1, mode));
}

// What a door dialog showed while it was open.
struct Seen {
    QStringList dialogs;
    QString label1;           // the door status dialog's value
    QStringList selected;     // the door setting dialog's selected options
    bool commandIdle = true;  // CommandIdle while the dialog was up
};

// Returns a list rather than one name so that a test also notices when no option or more than one
// is selected.
QStringList selectedOptions(const Form& dialog) {
    QStringList selected;
    for (const QString& option : {doorSet::Option1, doorSet::Option2, doorSet::Option3}) {
        if (dialog.isChecked(option)) {
            selected.append(option);
        }
    }
    return selected;
}

// A console connected to a scripted dispenser that reports the given door mode. The door
// dialogs note what they show; then the test's action runs in them (OK when none is given).
struct DoorBench : ConsoleBench {
    DoorBench() {
        openMainWindow();
        connect();
        // Drops what the connection sent, so that the list holds just the commands a test causes.
        commands.clear();
        // One hook serves both dialogs and tells them apart by the controls they have. It records
        // before it acts, since the action may change the selection or close the dialog. The hook
        // holds this, so a DoorBench must stay where it was built.
        prompts.onModal = [this](Form& dialog) {
            seen.dialogs.append(dialog.objectName());
            seen.commandIdle = ConsoleInternals(console).state().CommandIdle;
            if (dialog.has(doorSi::Label1)) {
                seen.label1 = dialog.text(doorSi::Label1);
            }
            if (dialog.has(doorSet::Option1)) {
                seen.selected = selectedOptions(dialog);
            }
            if (inDialog) {
                inDialog(dialog);
            } else {
                dialog.click(doorSi::Command1);  // OK: both door dialogs name it alike
            }
        };
    }

    void reportDoorMode(char mode) { replies.insert("SI", doorReply(mode)); }
    void click(const QString& button) { console.mainForm().click(button); }
    // Old status output that the door buttons must clear.
    void showOldStatus() {
        console.mainForm().setItems(fm::ListK71, {"an old line"});
        console.mainForm().setText(fm::QuelmK7BACKVELUE, "1111");
    }
    bool statusCleared() {
        return console.mainForm().items(fm::ListK71).isEmpty() &&
               console.mainForm().text(fm::QuelmK7BACKVELUE).isEmpty();
    }

    Seen seen;
    std::function<void(Form&)> inDialog;
};

// The console against the simulated dispenser on virtual time.
struct SimulatedBench {
    // The order of the members matters: the scheduler, the port and the console are built on
    // members declared before them, and the console is destroyed first, while all that it refers
    // to still exists.
    VirtualClock clock;
    VirtualScheduler scheduler{clock};
    sim::SimulatedPort port;
    ScriptedPrompts prompts;
    Console console{ConsoleSeams{port, clock, scheduler, prompts}};

    explicit SimulatedBench(char doorMode) : port(clock, options(doorMode)) {
        console.start();
        console.aboutForm().click(about::Command2);
        // The click on ComSetK7 runs its dialog to the end, so the press on OK has to be installed
        // beforehand. The hook is emptied afterwards so that it does not act on a test's door
        // dialogs.
        prompts.onModal = [this](Form&) { console.comPortForm().click(comm::Command1); };
        console.mainForm().click(fm::ComSetK7);
        prompts.onModal = {};
    }

    static sim::DispenserOptions options(char doorMode) {
        sim::DispenserOptions o;
        o.doorMode = doorMode;
        return o;
    }
};

}  // namespace

class DoorModeTest : public QObject {
    Q_OBJECT
private slots:
    void doorStatusShowsTheMode_data();
    void doorStatusShowsTheMode();
    void noDialogWithoutAWellFormedReply_data();
    void noDialogWithoutAWellFormedReply();
    void doorSetSendsTheChoice_data();
    void doorSetSendsTheChoice();
    void doorSetCancelSendsNothing();
    void doorSetNotAccepted_data();
    void doorSetNotAccepted();
    void ignoredWhileAnotherHandlerTalks();
    void pollWhileTheDialogIsUp_data();
    void pollWhileTheDialogIsUp();
    void doorSetGivesWayToAHandlerThatTookOverMeanwhile();
    void portLostBeforeTheDoorReply_data();
    void portLostBeforeTheDoorReply();
    void simulatedDispenserTakesTheNewMode_data();
    void simulatedDispenserTakesTheNewMode();
};

// The last byte of an expected line is the XOR of the bytes before it: 02^53^49 is 18, mode '0'
// (30) makes that 28, and 28^03 is 2B. A mode outside '0' to '2' still opens the dialog, with an
// empty text.
void DoorModeTest::doorStatusShowsTheMode_data() {
    QTest::addColumn<char>("mode");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("replyLine");
    QTest::newRow("0") << '0' << kProhibit << "RD: 02 53 49 30 03 2B \r\n";
    QTest::newRow("1") << '1' << kToBin << "RD: 02 53 49 31 03 2A \r\n";
    QTest::newRow("2") << '2' << kToExpansion << "RD: 02 53 49 32 03 29 \r\n";
    QTest::newRow("unknown mode 7: empty") << '7' << ""
                                           << "RD: 02 53 49 37 03 2C \r\n";
    QTest::newRow("mode byte 00: empty") << '\0' << ""
                                         << "RD: 02 53 49 00 03 1B \r\n";
}

void DoorModeTest::doorStatusShowsTheMode() {
    QFETCH(char, mode);
    QFETCH(QString, shown);
    QFETCH(QString, replyLine);
    DoorBench bench;
    bench.reportDoorMode(mode);
    bench.showOldStatus();

    bench.click(fm::SIK7);

    QCOMPARE(bench.seen.dialogs, QStringList{"QuelmK7DoorSiForm"});
    QCOMPARE(bench.seen.label1, shown);
    // The byte is kept as received and not turned into a number: mode '1' is stored as 31 hex, and
    // an unknown mode is stored too.
    QCOMPARE(ConsoleInternals(bench.console).programState().DoorSetting, quint8(mode));
    QCOMPARE(bench.console.monitor().text(),
             QStringLiteral("SD: 02 53 49 03 1B \r\nRD: 06\r\nSD: 05\r\n") + replyLine);
    QCOMPARE(bench.commands, QStringList{"SI"});
    QVERIFY(bench.statusCleared());
    QVERIFY(bench.prompts.messages.isEmpty());
    // Door Status keeps the dispenser to itself while its dialog is up. Door Set does not, as
    // doorSetSendsTheChoice() checks.
    QVERIFY(!bench.seen.commandIdle);
    QVERIFY(ConsoleInternals(bench.console).state().CommandIdle);
}

void DoorModeTest::noDialogWithoutAWellFormedReply_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("reply");  // empty: nothing after the enquiry
    QTest::addColumn<bool>("acknowledged");
    // A good reply has six bytes. Two more make eight, left(5) cuts off the block check, and
    // headerSF has six bytes but F in place of I. The loop below tries these on both buttons,
    // along with a missing reply and a missing acknowledge.
    const QByteArray eightBytes = doorReply('1') + QByteArray::fromHex("0000");
    const QByteArray headerSF = QByteArray::fromHex("025346310328");
    for (const QString& button : {fm::SIK7, fm::INK7}) {
        const QByteArray name = button.toLatin1();
        QTest::newRow((name + ", 8 bytes").constData()) << button << eightBytes << true;
        QTest::newRow((name + ", header S F").constData()) << button << headerSF << true;
        QTest::newRow((name + ", 5 bytes").constData()) << button << doorReply('1').left(5) << true;
        QTest::newRow((name + ", no reply").constData()) << button << QByteArray() << true;
        QTest::newRow((name + ", no acknowledge").constData()) << button << doorReply('1') << false;
    }
    // Door Set offers nothing for a mode byte of 00; Door Status shows it (empty).
    QTest::newRow("INK7, mode byte 00") << fm::INK7 << doorReply('\0') << true;
}

void DoorModeTest::noDialogWithoutAWellFormedReply() {
    QFETCH(QString, button);
    QFETCH(QByteArray, reply);
    QFETCH(bool, acknowledged);
    DoorBench bench;
    if (!reply.isEmpty()) {
        bench.replies.insert("SI", reply);
    }
    bench.acknowledge = acknowledged;
    ConsoleInternals(bench.console).programState().DoorSetting = '1';  // from an earlier read
    bench.showOldStatus();

    bench.click(button);

    QCOMPARE(bench.seen.dialogs, QStringList());
    // The '1' set above must not survive a failed read. Otherwise the mode of an earlier read
    // would pass for the current one.
    QCOMPARE(ConsoleInternals(bench.console).programState().DoorSetting, quint8(0));
    QCOMPARE(bench.commands, QStringList{"SI"});
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(bench.statusCleared());
    QVERIFY(ConsoleInternals(bench.console).state().CommandIdle);
}

void DoorModeTest::doorSetSendsTheChoice_data() {
    QTest::addColumn<char>("mode");
    QTest::addColumn<QString>("selectedAtLoad");
    QTest::addColumn<QString>("clicked");  // empty: OK without a change
    QTest::addColumn<QString>("sent");
    QTest::newRow("0, unchanged") << '0' << doorSet::Option1 << ""
                                  << "IN0";
    QTest::newRow("1, unchanged") << '1' << doorSet::Option2 << ""
                                  << "IN1";
    QTest::newRow("2, unchanged") << '2' << doorSet::Option3 << ""
                                  << "IN2";
    // Mode 7 has no option of its own, and the dialog falls back to the second. OK without a
    // change then sends IN1, so the unknown mode is replaced by '1'.
    QTest::newRow("unknown mode 7 opens on Option2") << '7' << doorSet::Option2 << ""
                                                     << "IN1";
    QTest::newRow("0, third option chosen") << '0' << doorSet::Option1 << doorSet::Option3 << "IN2";
    QTest::newRow("2, first option chosen") << '2' << doorSet::Option3 << doorSet::Option1 << "IN0";
    QTest::newRow("1, second option clicked again")
        << '1' << doorSet::Option2 << doorSet::Option2 << "IN1";
}

void DoorModeTest::doorSetSendsTheChoice() {
    QFETCH(char, mode);
    QFETCH(QString, selectedAtLoad);
    QFETCH(QString, clicked);
    QFETCH(QString, sent);
    DoorBench bench;
    bench.reportDoorMode(mode);
    // Taken after the click on an option, whereas seen.selected is taken when the dialog opens.
    // Together they separate a wrong starting selection from a wrong reaction to the click.
    QStringList selectedBeforeOk;
    bench.inDialog = [&](Form& dialog) {
        if (!clicked.isEmpty()) {
            dialog.click(clicked);
        }
        selectedBeforeOk = selectedOptions(dialog);
        dialog.click(doorSet::Command1);
    };
    bench.showOldStatus();

    bench.click(fm::INK7);

    QCOMPARE(bench.seen.dialogs, QStringList{"QuelmK7DoorSetForm"});
    QCOMPARE(bench.seen.selected, QStringList{selectedAtLoad});
    QCOMPARE(selectedBeforeOk, QStringList{clicked.isEmpty() ? selectedAtLoad : clicked});
    // Unlike Door Status, Door Set leaves the dispenser free while the operator chooses. The poll
    // can run meanwhile, and OK finds the flag in whatever state it is by then.
    QVERIFY(bench.seen.commandIdle);
    QCOMPARE(bench.commands, (QStringList{"SI", sent}));
    // The choice is kept as the character that was sent: for "IN2" it is '2', 32 hex.
    QCOMPARE(ConsoleInternals(bench.console).programState().DoorOptionChoice,
             quint8(sent.at(2).toLatin1()));
    QCOMPARE(bench.prompts.messages,
             (QList<ScriptedPrompts::Message>{
                 {"Door Setting Success", "Message", PromptIcon::Information}}));
    // The reply to "IN" is not read: the monitor holds the "IN" exchange alone.
    QVERIFY(bench.console.monitor().text().startsWith("SD: 02 49 4E 3"));
    QVERIFY(bench.console.monitor().text().endsWith("RD: 06\r\nSD: 05\r\n"));
    QVERIFY(bench.statusCleared());
    QVERIFY(ConsoleInternals(bench.console).state().CommandIdle);
}

void DoorModeTest::doorSetCancelSendsNothing() {
    DoorBench bench;
    bench.reportDoorMode('2');
    bench.inDialog = [&bench](Form& dialog) {
        bench.showOldStatus();  // the poll may write while the operator chooses
        dialog.click(doorSet::Option1);
        dialog.click(doorSet::Command2);
    };

    bench.click(fm::INK7);

    QCOMPARE(bench.seen.dialogs, QStringList{"QuelmK7DoorSetForm"});
    QCOMPARE(bench.commands, QStringList{"SI"});
    // Clicking an option does not record a choice by itself: the click on Option1 is dropped with
    // Cancel.
    QCOMPARE(ConsoleInternals(bench.console).programState().DoorOptionChoice, quint8(0));
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(bench.statusCleared());
    QVERIFY(ConsoleInternals(bench.console).state().CommandIdle);
}

void DoorModeTest::doorSetNotAccepted_data() {
    QTest::addColumn<bool>("deviceLost");
    QTest::newRow("no acknowledge") << false;
    QTest::newRow("device gone on the write") << true;
}

void DoorModeTest::doorSetNotAccepted() {
    QFETCH(bool, deviceLost);
    DoorBench bench;
    bench.reportDoorMode('0');
    // The trouble starts only once the dialog is up, so that the "SI" read succeeds and "IN" is
    // the exchange that fails. Without an acknowledge from the start, the dialog would not open at
    // all.
    bench.inDialog = [&](Form& dialog) {
        if (deviceLost) {
            bench.port.failOn(ScriptedPort::Operation::Write, PortFailure::DeviceLost);
        } else {
            bench.acknowledge = false;
        }
        dialog.click(doorSet::Option3);
        dialog.click(doorSet::Command1);
    };

    bench.click(fm::INK7);

    QCOMPARE(bench.prompts.messages,
             (QList<ScriptedPrompts::Message>{
                 {"Door Setting Fail", "Caution", PromptIcon::Exclamation}}));
    QVERIFY(ConsoleInternals(bench.console).state().CommandIdle);
}

void DoorModeTest::ignoredWhileAnotherHandlerTalks() {
    DoorBench bench;
    bench.reportDoorMode('1');
    // Stands for another handler in the middle of an exchange. Both buttons must then do nothing
    // and leave the flag false, since setting it to true would release the dispenser while the
    // other handler still talks.
    ConsoleInternals(bench.console).state().CommandIdle = false;
    // The port already holds the bytes written while connecting, so only a growth in size would
    // show that a button wrote something.
    const auto writesBefore = bench.port.written().size();

    bench.click(fm::SIK7);
    bench.click(fm::INK7);

    QCOMPARE(bench.port.written().size(), writesBefore);
    QCOMPARE(bench.seen.dialogs, QStringList());
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(!ConsoleInternals(bench.console).state().CommandIdle);
}

void DoorModeTest::pollWhileTheDialogIsUp_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("polls");
    QTest::newRow("Door Status holds the poll off") << fm::SIK7 << false;
    QTest::newRow("Door Set lets it run") << fm::INK7 << true;
}

void DoorModeTest::pollWhileTheDialogIsUp() {
    QFETCH(QString, button);
    QFETCH(bool, polls);
    DoorBench bench;
    bench.reportDoorMode('1');
    QVERIFY(bench.console.readModel().polling());
    qsizetype pollsWhileUp = -1;
    bench.inDialog = [&](Form& dialog) {
        // Polls are counted as "AP" commands during one second of scheduler time. Taking the count
        // first leaves out those sent before the dialog was up.
        const qsizetype before = bench.commands.count("AP");
        bench.scheduler.runFor(1s);
        pollsWhileUp = bench.commands.count("AP") - before;
        dialog.click(doorSi::Command1);  // OK: both door dialogs name it alike
    };

    bench.click(button);

    QCOMPARE(pollsWhileUp > 0, polls);
    QVERIFY(ConsoleInternals(bench.console).state().CommandIdle);
    if (polls) {
        // Polls that ran while the dialog was up must not keep OK from sending the choice, and
        // "IN1" comes after them.
        QCOMPARE(bench.commands.last(), QStringLiteral("IN1"));
    }
}

void DoorModeTest::doorSetGivesWayToAHandlerThatTookOverMeanwhile() {
    DoorBench bench;
    bench.reportDoorMode('1');
    bench.inDialog = [&bench](Form& dialog) {
        // Another handler holds the dispenser, and has shown a status, when OK is pressed.
        ConsoleInternals(bench.console).state().CommandIdle = false;
        bench.showOldStatus();
        dialog.click(doorSet::Command1);
    };

    bench.click(fm::INK7);

    // The flag is looked at again when OK is pressed. Finding it false, the handler sends no "IN",
    // shows no box, and leaves both the flag and the status texts to the handler that now holds
    // the dispenser.
    QCOMPARE(bench.commands, QStringList{"SI"});
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(!ConsoleInternals(bench.console).state().CommandIdle);
    QVERIFY(!bench.statusCleared());
}

void DoorModeTest::portLostBeforeTheDoorReply_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("Door Status") << fm::SIK7;
    QTest::newRow("Door Set") << fm::INK7;
}

void DoorModeTest::portLostBeforeTheDoorReply() {
    QFETCH(QString, button);
    DoorBench bench;
    bench.reportDoorMode('1');
    // Tells the two writes of an exchange apart by size: the "SI" frame has five bytes and gets
    // its acknowledge after 5 ms, while the enquiry is the single byte 05.
    bench.port.onWrite = [&bench](const QByteArray& bytes) {
        if (bytes.size() > 1) {
            bench.port.inputAfter(5ms, QByteArray(1, Byte::ACK));
        } else {
            // The enquiry went out; then the adapter is pulled before the reply is read.
            bench.port.failOn(ScriptedPort::Operation::ReceivedCount, PortFailure::DeviceLost);
        }
    };

    bench.click(button);

    QCOMPARE(bench.seen.dialogs, QStringList());
    // A port lost during the read is reported in the status bar and not in a box, and the handler
    // still frees the dispenser.
    QCOMPARE(bench.console.mainForm().text(fm::StatusBarLine), QStringLiteral("scripted failure"));
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(ConsoleInternals(bench.console).state().CommandIdle);
}

// In each row the mode before differs from the one chosen, so an "IN" that had no effect cannot
// pass.
void DoorModeTest::simulatedDispenserTakesTheNewMode_data() {
    QTest::addColumn<char>("before");
    QTest::addColumn<QString>("option");
    QTest::addColumn<char>("after");
    QTest::addColumn<QString>("shown");
    QTest::newRow("IN0") << '1' << doorSet::Option1 << '0' << kProhibit;
    QTest::newRow("IN1") << '0' << doorSet::Option2 << '1' << kToBin;
    QTest::newRow("IN2") << '0' << doorSet::Option3 << '2' << kToExpansion;
}

void DoorModeTest::simulatedDispenserTakesTheNewMode() {
    QFETCH(char, before);
    QFETCH(QString, option);
    QFETCH(char, after);
    QFETCH(QString, shown);
    SimulatedBench bench(before);
    QStringList selectedAtLoad;
    bench.prompts.onModal = [&](Form& dialog) {
        selectedAtLoad = selectedOptions(dialog);
        dialog.click(option);
        dialog.click(doorSet::Command1);
    };
    bench.console.mainForm().click(fm::INK7);
    QCOMPARE(selectedAtLoad.size(), 1);
    // The model is asked directly, because the success box shows only that the command was
    // acknowledged, not that the mode changed.
    QCOMPARE(bench.port.model().doorMode(), after);
    QCOMPARE(bench.prompts.messages.size(), 1);
    QCOMPARE(bench.prompts.messages.first().text, QStringLiteral("Door Setting Success"));

    // Door Status reads the new mode back.
    QString label1;
    // This hook reads the text and presses nothing. The handler still has to finish once the hook
    // returns, which the last check on CommandIdle confirms.
    bench.prompts.onModal = [&](Form& dialog) { label1 = dialog.text(doorSi::Label1); };
    bench.console.mainForm().click(fm::SIK7);
    QCOMPARE(label1, shown);
    QVERIFY(ConsoleInternals(bench.console).state().CommandIdle);
}

// Runs on a QCoreApplication, so no display is needed. The .moc include that follows is required
// because a class with Q_OBJECT is defined in this .cpp.
QTEST_GUILESS_MAIN(DoorModeTest)
#include "tst_door_mode.moc"
