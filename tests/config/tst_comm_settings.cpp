/*
 * Drives the console's port settings dialog against a scripted serial port and checks what OK,
 * Cancel and the main window's close button leave behind. A test opens the main window on its own
 * ConsoleBench, scripts the dispenser's answer to the "AP" probe or a port failure, and can pass
 * commSetup() an action that runs while the dialog is up. The outcome is read from the port, the
 * prompts, the monitor, the status bar, the poll timer and the buttons. Replies and failures have
 * to be scripted before OK is clicked, because that click runs the whole connection attempt.
 */
#include "config/comm_settings_dialog.h"
#include "config/port_close.h"
#include "console/console_internals.h"
#include "forms/com_port_set_controls.h"
#include "forms/fakamain_controls.h"
#include "support/console_bench.h"

#include <QTest>

using namespace k7;
using namespace k7::testing;

namespace fm = k7::FakamainControls;
namespace comm = k7::ComPortSetK7Controls;

Q_DECLARE_METATYPE(k7::testing::ScriptedPort::Operation)

namespace {

// portFailure() and dispenserNotDetected() compare this box text whole, so its spelling and its
// \r\n line breaks have to match the dialog's text exactly.
const QString kNotDetected = QStringLiteral(
    "Card Dispenser not Detected\r\n1.Comm Port Setup Error\r\n2.No Power on Card "
    "Cispenser\r\n3.Communication Line not Connected");

// Passing false asks that all the named controls are disabled, which is more than the negation of
// passing true. An empty list gives true.
bool allEnabled(const Form& form, const QStringList& names, bool enabled) {
    for (const QString& name : names) {
        if (form.isEnabled(name) != enabled) {
            return false;
        }
    }
    return true;
}

// Records the order in which the main window's buttons become enabled.
QStringList enabledInOrder(ConsoleBench& bench, const std::function<void()>& action) {
    QStringList order;
    FakamainForm& form = bench.console.mainForm();
    // The handler gets just a name, so it asks the form for the state and keeps the name only if
    // the button is enabled at that moment. Names outside disconnectionButtons() are ignored, and
    // a second signal for the same button does not add it twice.
    auto connection = QObject::connect(&form, &Form::controlChanged, [&](const QString& name) {
        if (form.isEnabled(name) && FakamainForm::disconnectionButtons().contains(name) &&
            !order.contains(name)) {
            order.append(name);
        }
    });
    action();
    // The handler refers to the local list, and the form outlives this function. Left connected, a
    // later change would write to a list that no longer exists.
    QObject::disconnect(connection);
    return order;
}

}  // namespace

// QtTest runs the private slots, and a slot ending in _data fills the table whose rows are fed one
// by one to the slot it is named after. A new ConsoleBench is built for each run, so no port, text
// or timer state passes from one row to the next.
class CommSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void rejectedComboText_data();
    void rejectedComboText();
    void settingsText_data();
    void settingsText();
    void portFailure_data();
    void portFailure();
    void dispenserNotDetected();
    void acknowledgedButNothingSent();
    void oneByteReply();
    void wellFormedReplyConnects();
    void otherReplyStillConnects();
    void reopeningWhileConnected();
    void reopeningOnAnotherPort();
    void cancelKeepsTextsAndOkResetsThem();
    void portDeviceLabelFollowsThePortCombo();
    void commCloseTwice();
};

// Texts are matched exactly: case, the unit and a trailing blank count. Rows with two wrong texts
// fix the order of the checks, port before baud and parity before stop bits, since message and
// focus belong to the first one that fails.
void CommSettingsTest::rejectedComboText_data() {
    QTest::addColumn<QStringList>("texts");  // port, baud, parity, data bits, stop bits
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");

    QTest::newRow("port in lower case")
        << QStringList{"com1", "9600 bits/s", "None", "8 bits", "1 bit"}
        << "Invalid Comm Port Setting" << comm::PortCombo;
    QTest::newRow("port beyond COM8")
        << QStringList{"COM9", "9600 bits/s", "None", "8 bits", "1 bit"}
        << "Invalid Comm Port Setting" << comm::PortCombo;
    QTest::newRow("port and baud both wrong: port first")
        << QStringList{"COM 1", "9600", "None", "8 bits", "1 bit"} << "Invalid Comm Port Setting"
        << comm::PortCombo;
    QTest::newRow("baud without unit") << QStringList{"COM1", "9600", "None", "8 bits", "1 bit"}
                                       << "Invalid Baud Rate Setting" << comm::BaudCombo;
    QTest::newRow("parity in lower case, stop bits wrong too")
        << QStringList{"COM1", "9600 bits/s", "none", "8 bits", "3 bits"}
        << "Invalid Parity Setting" << comm::ParityCombo;
    QTest::newRow("data bits") << QStringList{"COM1", "9600 bits/s", "Odd", "6 bits", "1 bit"}
                               << "Invalid Data Bits Setting" << comm::DatabitCombo;
    QTest::newRow("stop bits with trailing blank")
        << QStringList{"COM1", "9600 bits/s", "Odd", "8 bits", "1 bit "}
        << "Invalid Stop Bits Setting" << comm::StopbitCombo;
}

void CommSettingsTest::rejectedComboText() {
    QFETCH(QStringList, texts);
    QFETCH(QString, message);
    QFETCH(QString, focus);

    ConsoleBench bench;
    bench.openMainWindow();
    // Polling is switched on by hand so that the last check can tell a rejected text, which leaves
    // the timer alone, from an attempt that got far enough to stop it.
    ConsoleInternals(bench.console).TimerK7().setEnabled(true);
    const QStringList combos = {comm::PortCombo, comm::BaudCombo, comm::ParityCombo,
                                comm::DatabitCombo, comm::StopbitCombo};
    bool stillOpen = false;
    bench.commSetup([&](ComPortSetK7Form& dialog) {
        for (int i = 0; i < combos.size(); ++i) {
            dialog.setText(combos[i], texts[i]);
        }
        dialog.click(comm::Command1);
        stillOpen = dialog.isOpen();
        QCOMPARE(dialog.focusedControl(), focus);
        QVERIFY(dialog.isEnabled(comm::Command1));
    });

    QVERIFY(stillOpen);
    QCOMPARE(bench.prompts.messages,
             (QList<ScriptedPrompts::Message>{{message, "Caution", PromptIcon::Exclamation}}));
    QVERIFY(!bench.port.isOpen());
    QVERIFY(bench.port.written().isEmpty());
    // Nothing is applied piece by piece: the row with "Odd" and "6 bits" gets past the parity
    // check, yet the port keeps 9600n81 and does not take on the o for odd.
    QCOMPARE(bench.port.settings(), QStringLiteral("9600n81"));
    QVERIFY(bench.console.readModel().polling());
}

// The settings string is the baud number, the first letter of the parity in lower case, then the
// digits of the data and stop bits: "38400 bits/s", "Even", "7 bits", "2 bits" give 38400, e, 7
// and 2, so 38400e72.
void CommSettingsTest::settingsText_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("settings");

    QTest::newRow("initial texts")
        << QStringList{"COM1", "9600 bits/s", "None", "8 bits", "1 bit"} << 1 << "9600n81";
    QTest::newRow("38400 even 7 2")
        << QStringList{"COM8", "38400 bits/s", "Even", "7 bits", "2 bits"} << 8 << "38400e72";
    QTest::newRow("1200 odd") << QStringList{"COM3", "1200 bits/s", "Odd", "8 bits", "1 bit"} << 3
                              << "1200o81";
}

void CommSettingsTest::settingsText() {
    QFETCH(QStringList, texts);
    QFETCH(int, port);
    QFETCH(QString, settings);

    ConsoleBench bench;
    bench.openMainWindow();
    // A complete status frame, so that the attempt runs through to a connection: 02, "SF", the
    // digits 0000, 03 and a block check. The check is the XOR of the bytes before it: 02^53^46 is
    // 17, the four 30s cancel out, and 17^03 is 14.
    bench.replies.insert("AP", QByteArray::fromHex("025346303030300314"));
    bench.commSetup([&](ComPortSetK7Form& dialog) {
        const QStringList combos = {comm::PortCombo, comm::BaudCombo, comm::ParityCombo,
                                    comm::DatabitCombo, comm::StopbitCombo};
        for (int i = 0; i < combos.size(); ++i) {
            dialog.setText(combos[i], texts[i]);
        }
        dialog.click(comm::Command1);
    });

    QCOMPARE(bench.port.commPort(), port);
    QCOMPARE(bench.port.settings(), settings);
    QVERIFY(bench.port.isOpen());
    QCOMPARE(bench.commands, QStringList{"AP"});
}

// A row names the port operation that fails and its code. Codes 8002 and 8005 get a box of their
// own, while the others are reported in the status bar. A failure on Write comes up only during
// the probe and is checked apart.
void CommSettingsTest::portFailure_data() {
    QTest::addColumn<ScriptedPort::Operation>("operation");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");  // empty: no box, the status bar explains
    QTest::addColumn<bool>("portOpen");

    using Op = ScriptedPort::Operation;
    QTest::newRow("8002 on the port number")
        << Op::SetCommPort << 8002 << "Invalid Comm. Port Selection, Please Select Valid Comm. Port"
        << false;
    QTest::newRow("8002 on opening")
        << Op::Open << 8002 << "Invalid Comm. Port Selection, Please Select Valid Comm. Port"
        << false;
    QTest::newRow("8005 on opening")
        << Op::Open << 8005
        << "The Comm. Port has been Used for One Quipment, Please Select Another Comm. Port"
        << false;
    QTest::newRow("permission denied on opening") << Op::Open << 8021 << "" << false;
    QTest::newRow("settings refused") << Op::SetSettings << 8023 << "" << false;
    QTest::newRow("device gone during the probe") << Op::Write << 8022 << "" << false;
}

void CommSettingsTest::portFailure() {
    QFETCH(ScriptedPort::Operation, operation);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, portOpen);

    ConsoleBench bench;
    bench.openMainWindow();
    ConsoleInternals(bench.console).TimerK7().setEnabled(true);
    // Old text is put in the status bar first. The rows with a box expect it to be empty
    // afterwards, which shows that a new attempt clears it.
    bench.console.mainForm().setText(fm::StatusBarLine, "an earlier failure");
    bench.port.failOn(operation, code);
    bool stillOpen = false;
    bench.commSetup([&](ComPortSetK7Form& dialog) {
        // A number equal to the port's current one is not set again, as reopeningWhileConnected()
        // shows. COM2 makes it a change, so the row that fails on SetCommPort reaches its failure.
        dialog.setText(comm::PortCombo, "COM2");
        dialog.click(comm::Command1);
        stillOpen = dialog.isOpen();
        QVERIFY(dialog.isEnabled(comm::Command1));
    });

    QVERIFY(stillOpen);
    FakamainForm& main = bench.console.mainForm();
    QVERIFY(allEnabled(main, FakamainForm::disconnectionButtons(), false));
    QVERIFY(!bench.console.readModel().polling());
    QCOMPARE(bench.port.isOpen(), portOpen);
    // This row has an empty message and still expects a box, so it has to return before the
    // general rule below, under which an empty message means no box.
    if (operation == ScriptedPort::Operation::Write) {
        // The exchange reports its own failures; the probe counts as no dispenser.
        QCOMPARE(bench.prompts.messages.size(), 1);
        QCOMPARE(bench.prompts.messages.first().text, kNotDetected);
        QCOMPARE(main.text(fm::StatusBarLine), QStringLiteral("scripted failure"));
        return;
    }
    if (message.isEmpty()) {
        QVERIFY(bench.prompts.messages.isEmpty());
        QCOMPARE(main.text(fm::StatusBarLine), QStringLiteral("scripted failure"));
    } else {
        QCOMPARE(bench.prompts.messages,
                 (QList<ScriptedPrompts::Message>{{message, "Caution", PromptIcon::Exclamation}}));
        QVERIFY(main.text(fm::StatusBarLine).isEmpty());
    }
}

void CommSettingsTest::dispenserNotDetected() {
    ConsoleBench bench;
    bench.openMainWindow();
    // The port opens and takes the command, but nothing answers it. That separates this case from
    // acknowledgedButNothingSent(): without an acknowledge the box appears and the port is closed
    // again.
    bench.acknowledge = false;
    ConsoleInternals(bench.console).TimerK7().setEnabled(true);
    const Clock::Micros start = bench.clock.monotonic();
    bool stillOpen = false;
    bench.commSetup([&](ComPortSetK7Form& dialog) {
        dialog.click(comm::Command1);
        stillOpen = dialog.isOpen();
        QVERIFY(dialog.isEnabled(comm::Command1));
    });

    QVERIFY(stillOpen);
    QCOMPARE(bench.prompts.messages,
             (QList<ScriptedPrompts::Message>{{kNotDetected, "Caution", PromptIcon::Exclamation}}));
    QVERIFY(!bench.port.isOpen());
    QVERIFY(!bench.console.readModel().polling());
    QVERIFY(allEnabled(bench.console.mainForm(), FakamainForm::connectionButtons(), false));
    // The acknowledge was awaited for the exchange's deadline, and no reply was read.
    const auto waited = bench.clock.monotonic() - start;
    // The lower bound catches an attempt that gives up early, the upper one an attempt that waits
    // a second time, which at 1500 ms or more each would come to at least 3000 ms.
    QVERIFY(waited >= 1500ms && waited <= 2500ms);
    QVERIFY(!bench.console.monitor().text().contains("RD: 02"));
}

// No reply to "AP" is scripted, so the exchange ends after the acknowledge 06 and the enquiry 05.
// The acknowledge counts as a dispenser being present, so no box is shown and the port stays open.
// Without a status, though, the buttons stay disabled, the poll is off and the dialog remains up.
void CommSettingsTest::acknowledgedButNothingSent() {
    ConsoleBench bench;
    bench.openMainWindow();
    ConsoleInternals(bench.console).TimerK7().setEnabled(true);
    bool stillOpen = false;
    bench.commSetup([&](ComPortSetK7Form& dialog) {
        dialog.click(comm::Command1);
        stillOpen = dialog.isOpen();
        QVERIFY(dialog.isEnabled(comm::Command1));
    });

    QVERIFY(stillOpen);
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(bench.port.isOpen());
    QVERIFY(!bench.console.readModel().polling());
    QVERIFY(allEnabled(bench.console.mainForm(), FakamainForm::connectionButtons(), false));
    // The monitor text is compared whole, down to the blank after the sent command. The five bytes
    // are 02, "AP", 03 and the block check: 02^41^50^03 is 10.
    QCOMPARE(bench.console.monitor().text(),
             QStringLiteral("SD: 02 41 50 03 10 \r\nRD: 06\r\nSD: 05\r\n"));
    QVERIFY(bench.console.mainForm().text(fm::StatusBarLine).contains("sent no status reply"));
}

void CommSettingsTest::oneByteReply() {
    ConsoleBench bench;
    bench.openMainWindow();
    // A single byte is handled like a missing reply: the port stays open with no box, no
    // connection and nothing interpreted. The status bar gives the value in hex, here 15.
    bench.replies.insert("AP", QByteArray::fromHex("15"));
    bench.commSetup();

    QVERIFY(bench.console.comPortForm().isEnabled(comm::Command1));
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(bench.port.isOpen());
    QVERIFY(!bench.console.readModel().polling());
    QVERIFY(allEnabled(bench.console.mainForm(), FakamainForm::connectionButtons(), false));
    QVERIFY(bench.interpreted.isEmpty());
    QVERIFY(!bench.console.monitor().text().contains("RD: 02"));
    QVERIFY(bench.console.mainForm().text(fm::StatusBarLine).contains("single byte 15"));
}

void CommSettingsTest::wellFormedReplyConnects() {
    ConsoleBench bench;
    bench.openMainWindow();
    // The four characters after "SF" are 31 32 34 38, the text 1248, which the interpreter gets
    // together with the command name.
    bench.replies.insert("AP", QByteArray::fromHex("025346313234380314"));
    bool wasOpen = false;
    QStringList order = enabledInOrder(bench, [&] {
        bench.commSetup([&](ComPortSetK7Form& dialog) {
            wasOpen = dialog.isOpen();
            dialog.click(comm::Command1);
            QVERIFY(!dialog.isOpen());
        });
    });

    QVERIFY(wasOpen);
    QCOMPARE(order, FakamainForm::connectionButtons());
    QVERIFY(!bench.console.mainForm().isEnabled(fm::AutostopK7));
    // The status reply starts the poll, not the opening of the port: acknowledgedButNothingSent()
    // ends with an open port too, and with no polling.
    QVERIFY(bench.console.readModel().polling());
    QCOMPARE(ConsoleInternals(bench.console).TimerK7().interval(), 100);
    QCOMPARE(bench.interpreted, QStringList{"AP 1248"});
    QVERIFY(bench.prompts.messages.isEmpty());
    QCOMPARE(bench.console.monitor().text(),
             QStringLiteral("SD: 02 41 50 03 10 \r\nRD: 06\r\nSD: 05\r\n"
                            "RD: 02 53 46 31 32 34 38 03 14\r\n"));
    // The probe does not show the raw status as the status buttons do.
    QVERIFY(bench.console.mainForm().text(fm::QuelmK7BACKVELUE).isEmpty());
}

void CommSettingsTest::otherReplyStillConnects() {
    ConsoleBench bench;
    bench.openMainWindow();
    // Eight bytes, with three digits where a status has four. The block check fits: 02^53^46 is
    // 17, 17^30^30^30 is 27, and 27^03 is 24. Such a reply is shown in the monitor and connects,
    // but is not passed to the interpreter.
    bench.replies.insert("AP", QByteArray::fromHex("0253463030300324"));
    bench.commSetup();

    QVERIFY(!bench.console.comPortForm().isOpen());
    QVERIFY(allEnabled(bench.console.mainForm(), FakamainForm::connectionButtons(), true));
    QVERIFY(bench.console.readModel().polling());
    QVERIFY(bench.interpreted.isEmpty());
    QVERIFY(bench.console.monitor().text().endsWith("RD: 02 53 46 30 30 30 03 24\r\n"));
}

void CommSettingsTest::reopeningWhileConnected() {
    ConsoleBench bench;
    bench.openMainWindow();
    bench.connect();
    QVERIFY(bench.port.isOpen());

    // The dialog opens with its initial texts and changes nothing until OK.
    bool openWhileShown = false;
    bench.commSetup([&](ComPortSetK7Form& dialog) {
        QCOMPARE(dialog.text(comm::PortCombo), QStringLiteral("COM1"));
        openWhileShown = bench.port.isOpen();
        // Setting the same number again would fail: it must not be set.
        bench.port.failOn(ScriptedPort::Operation::SetCommPort, PortFailure::PortInUse);
        // The failure applies to one call: the second commSetup() below opens the port without
        // anything being reset.
        bench.port.failOn(ScriptedPort::Operation::Open, PortFailure::PortInUse);
        dialog.click(comm::Command1);
        QVERIFY(dialog.isOpen());
    });

    QVERIFY(openWhileShown);
    // The port was closed, then opening it again failed: the 8005 box, the port left closed.
    QCOMPARE(bench.prompts.messages.size(), 1);
    QVERIFY(bench.prompts.messages.first().text.startsWith("The Comm. Port has been Used"));
    QVERIFY(!bench.port.isOpen());
    QVERIFY(!bench.console.readModel().polling());

    // Once the port is free again, OK reconnects without setting the number.
    bench.prompts.messages.clear();
    bench.commSetup();
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(bench.port.isOpen());
    QVERIFY(bench.console.readModel().polling());
    // One "AP" comes from connect() and one from the last attempt. The attempt in between sent
    // none, because its port did not open.
    QCOMPARE(bench.commands, (QStringList{"AP", "AP"}));
}

void CommSettingsTest::reopeningOnAnotherPort() {
    ConsoleBench bench;
    bench.openMainWindow();
    bench.connect();
    // The port is open when OK is pressed, so number and baud rate both have to change on a port
    // already in use by the console. The combos left alone still give n81.
    bench.commSetup([](ComPortSetK7Form& dialog) {
        dialog.setText(comm::PortCombo, "COM4");
        dialog.setText(comm::BaudCombo, "19200 bits/s");
        dialog.click(comm::Command1);
    });
    QVERIFY(bench.port.isOpen());
    QCOMPARE(bench.port.commPort(), 4);
    QCOMPARE(bench.port.settings(), QStringLiteral("19200n81"));
}

void CommSettingsTest::cancelKeepsTextsAndOkResetsThem() {
    ConsoleBench bench;
    bench.openMainWindow();
    bench.replies.insert("AP", QByteArray::fromHex("025346303030300314"));
    const QStringList changed = {"COM2", "4800 bits/s", "Even", "7 bits", "2 bits"};
    const QStringList initial = {"COM1", "9600 bits/s", "None", "8 bits", "1 bit"};
    const QStringList combos = {comm::PortCombo, comm::BaudCombo, comm::ParityCombo,
                                comm::DatabitCombo, comm::StopbitCombo};
    auto texts = [&](ComPortSetK7Form& dialog) {
        QStringList now;
        for (const QString& combo : combos) {
            now.append(dialog.text(combo));
        }
        return now;
    };

    // Three openings in turn: the first types the changed texts and cancels, the second must show
    // them and connects with them, and the third must show the initial texts because the
    // connection reset them.
    bench.commSetup([&](ComPortSetK7Form& dialog) {
        for (int i = 0; i < combos.size(); ++i) {
            dialog.setText(combos[i], changed[i]);
        }
        dialog.click(comm::Command2);
        QVERIFY(!dialog.isOpen());
    });
    QVERIFY(!bench.port.isOpen());
    QVERIFY(bench.port.written().isEmpty());

    QStringList shown;
    bench.commSetup([&](ComPortSetK7Form& dialog) {
        shown = texts(dialog);
        dialog.click(comm::Command1);
    });
    QCOMPARE(shown, changed);
    QVERIFY(bench.port.isOpen());

    bench.commSetup([&](ComPortSetK7Form& dialog) {
        shown = texts(dialog);
        QVERIFY(dialog.isEnabled(comm::Command1));
        dialog.click(comm::Command2);
    });
    QCOMPARE(shown, initial);
}

void CommSettingsTest::portDeviceLabelFollowsThePortCombo() {
    ConsoleBench bench;
    // The label is the port text, the device and, in parentheses, the description. An empty
    // description drops the parentheses, as with COM2. COM3 has no entry yet and reads "no
    // device", and a text that is not a valid port leaves the label empty.
    bench.portMap.set(1, {"/dev/ttyUSB0", "FT232R USB UART"});
    bench.portMap.set(2, {"/dev/ttyS0", ""});
    bench.openMainWindow();
    QStringList labels;
    bench.commSetup([&](ComPortSetK7Form& dialog) {
        labels.append(dialog.text(comm::PortDeviceLabel));
        dialog.setText(comm::PortCombo, "COM2");
        labels.append(dialog.text(comm::PortDeviceLabel));
        dialog.setText(comm::PortCombo, "COM3");
        labels.append(dialog.text(comm::PortDeviceLabel));
        dialog.setText(comm::PortCombo, "com1");
        labels.append(dialog.text(comm::PortDeviceLabel));
        dialog.click(comm::Command2);
    });
    QCOMPARE(labels, (QStringList{"COM1 = /dev/ttyUSB0 (FT232R USB UART)", "COM2 = /dev/ttyS0",
                                  "COM3 = no device", ""}));

    // A device plugged in while the dialog was hidden shows the next time it opens.
    bench.portMap.set(3, {"/dev/ttyACM0", "K7"});
    QString shown;
    bench.commSetup([&](ComPortSetK7Form& dialog) {
        // Cancel kept "com1" from the first opening, so this is a real change of text, and the
        // label is worked out from the map as it is now.
        dialog.setText(comm::PortCombo, "COM3");
        shown = dialog.text(comm::PortDeviceLabel);
        dialog.click(comm::Command2);
    });
    QCOMPARE(shown, QStringLiteral("COM3 = /dev/ttyACM0 (K7)"));
}

void CommSettingsTest::commCloseTwice() {
    ConsoleBench bench;
    bench.openMainWindow();
    bench.connect();
    FakamainForm& form = bench.console.mainForm();
    // The button, the list, the counters and the pending flag are all set away from what a fresh
    // window has, so that the checks after the click show what a close resets and what it keeps.
    form.setEnabled(fm::AutostopK7, true);
    form.setItems(fm::ListK71, {"a status line"});
    for (const QString& label : FakamainForm::statisticsLabels()) {
        form.setText(label, "7");
    }
    ConsoleInternals(bench.console).state().DispensePending = true;

    form.click(fm::CloseComK7);

    QVERIFY(!bench.port.isOpen());
    QVERIFY(!bench.console.readModel().polling());
    QVERIFY(form.items(fm::ListK71).isEmpty());
    QVERIFY(allEnabled(form, FakamainForm::disconnectionButtons(), false));
    for (const QString& label : FakamainForm::statisticsLabels()) {
        QCOMPARE(form.text(label), QStringLiteral("0"));
    }
    // These two stay usable after a close: the first to connect again, the second so that it can
    // be clicked once more below.
    QVERIFY(form.isEnabled(fm::ComSetK7));
    QVERIFY(form.isEnabled(fm::CloseComK7));
    // Closing the port does not cancel a pending dispense: the flag set above survives.
    QVERIFY(bench.console.readModel().dispensePending());

    form.click(fm::CloseComK7);
    QVERIFY(bench.prompts.messages.isEmpty());
    QVERIFY(!bench.port.isOpen());
}

QTEST_GUILESS_MAIN(CommSettingsTest)
#include "tst_comm_settings.moc"
