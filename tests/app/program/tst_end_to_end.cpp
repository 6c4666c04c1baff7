// One operator's session from start to "Exit": the real windows and dialogs, clicked and typed
// into, the real serial adapter and timers, and k7sim on a pseudo-terminal printing every frame
// it sees. Each step checks what the operator sees; the last one checks what went down the line.

#include "app/program/console_views.h"
#include "app/views/card_path_widget.h"
#include "app/views/main_window.h"
#include "app/views/qt_prompts.h"
#include "app/views/startup_window.h"
#include "console/console.h"
#include "forms/about_dialog_controls.h"
#include "forms/com_port_set_controls.h"
#include "forms/door_dialog_controls.h"
#include "forms/fakamain_controls.h"
#include "link/port_map.h"
#include "link/qt_serial_port.h"
#include "platform/clock.h"
#include "platform/timers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/prctl.h>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>

namespace fm = k7::FakamainControls;
namespace comm = k7::ComPortSetK7Controls;
namespace doorSi = k7::DoorSiControls;
namespace doorSet = k7::DoorSetControls;
namespace about = k7::AboutDialogControls;

class EndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void commSetupWithRecordDataTicked();
    void advancedStatusShowsFourCharacters();
    void dispenseThenCapture();
    void dispenseToTwoPositions();
    void automaticTestInEachMode_data();
    void automaticTestInEachMode();
    void doorStatusAndDoorSet();
    void baudRateChangeThenReconnectAtTheNewRate();
    void saveTheMonitorLog();
    void resetCommCloseAndExit();
    void theDispenserSawEachCommandInOrder();
    void cleanupTestCase();
};

namespace {

// Generous: the sanitizers and a busy CI machine slow everything down.
constexpr int kMovementTimeout = 15000;
constexpr int kAutomaticTestTimeout = 30000;

// The commands the session sends besides the advanced-status requests, in order.
const QStringList kSessionCommands = {
    "DC",  "CP",  "FC1", "FC7",               // manual card commands
    "FC0", "FC0", "DC",  "RF",  "CP",  "RF",  // two cards out; one card to the door and back
    "SI",  "SI",  "IN2", "SI",  "CS4",        // door status, door set, door status, baud rate
};

template <typename W>
W* child(QWidget* root, const QString& name) {
    return root->findChild<W*>(name);
}

QString simulatorPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/k7sim");
}

// The command text of a command frame given in hexadecimal ("02 44 43 03 06" is "DC").
QString commandText(const QString& hexFrame) {
    const QByteArray bytes = QByteArray::fromHex(hexFrame.toLatin1());
    if (bytes.size() < 3 || bytes.front() != '\x02' || bytes.at(bytes.size() - 2) != '\x03') {
        return QString();
    }
    return QString::fromLatin1(bytes.mid(1, bytes.size() - 3));
}

// A line of k7sim's trace: "12:00:01.234 RX 02 44 43 03 06  (DC)".
struct TracedFrame {
    bool fromHost = false;
    QString hex;
    QString note;
};

std::optional<TracedFrame> parseTrace(const QString& line) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (RX|TX) ([0-9A-F]{2}(?: "
                       "[0-9A-F]{2})*)(?:  \\((.*)\\))?$"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return TracedFrame{match.captured(1) == QLatin1String("RX"), match.captured(2),
                       match.captured(3)};
}

// The console and its windows on COM1, which stands for k7sim's pseudo-terminal.
struct Session {
    QTemporaryDir folder;
    QProcess simulator;
    QString device;
    QStringList printed;  // what k7sim printed after the device path
    k7::SystemClock clock;
    k7::QtTimerFactory timers;
    k7::QtPrompts prompts;
    k7::QtSerialPort port;
    k7::Console console{k7::ConsoleSeams{
        port, clock, timers, prompts, [this](int number) { return port.portMap().device(number); },
        // The save dialog opens in "winDir", as on a bench PC.
        [this](const QString& name) {
            return name == QLatin1String("winDir") ? folder.path()
                                                   : qEnvironmentVariable(qPrintable(name));
        }}};
    k7::ConsoleViews views{console, prompts};
    QPointer<k7::MainWindow> window;

    // Every message box, as "title: text", closed with its OK button as it appears.
    QStringList boxes;
    QTimer boxCloser;
    // The operator's work in the next modal dialog of that name or class, done once it is up.
    QString dialogName;
    std::function<void(QWidget*)> inDialog;
    bool dialogSeen = false;
    QTimer dialogWatcher;

    Session() {
        QObject::connect(&boxCloser, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr && box->isVisible()) {
                boxes.append(box->windowTitle() + QStringLiteral(": ") + box->text());
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            }
        });
        QObject::connect(&dialogWatcher, &QTimer::timeout, [this] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (dialogSeen || dialog == nullptr || !dialog->isVisible() ||
                (dialog->objectName() != dialogName && !dialog->inherits(qPrintable(dialogName)))) {
                return;
            }
            dialogSeen = true;
            inDialog(dialog);
            // A failed check leaves the dialog up: close it, so that the test can go on. The
            // dialogs name their Cancel and OK buttons alike.
            if (QTest::currentTestFailed() && dialog->isVisible()) {
                if (auto* cancel = child<QPushButton>(dialog, comm::Command2)) {
                    cancel->click();
                } else if (auto* ok = child<QPushButton>(dialog, comm::Command1)) {
                    ok->click();
                } else if (auto* other = qobject_cast<QDialog*>(dialog)) {
                    other->reject();
                }
            }
        });
        QObject::connect(&simulator, &QProcess::readyReadStandardOutput, [this] {
            while (simulator.canReadLine()) {
                printed.append(QString::fromLocal8Bit(simulator.readLine()).trimmed());
            }
        });
    }

    ~Session() {
        boxCloser.stop();
        dialogWatcher.stop();
        if (simulator.state() != QProcess::NotRunning) {
            simulator.terminate();
            if (!simulator.waitForFinished(5000)) {
                simulator.kill();
                simulator.waitForFinished(5000);
            }
        }
    }

    void operate(const QString& name, std::function<void(QWidget*)> action) {
        dialogName = name;
        inDialog = std::move(action);
        dialogSeen = false;
    }

    QPushButton* button(const QString& name) const { return child<QPushButton>(window, name); }
    QString label(const QString& name) const { return child<QLabel>(window, name)->text(); }
    QLineEdit* lineEdit(const QString& name) const { return child<QLineEdit>(window, name); }
    QComboBox* combo(const QString& name) const { return child<QComboBox>(window, name); }
    bool lineVisible(const QString& name) const {
        return window->findChild<k7::CardPathWidget*>()->isLineVisible(name);
    }
    QStringList statusLines() const {
        QStringList lines;
        auto* list = child<QListWidget>(window, fm::ListK71);
        for (int i = 0; i < list->count(); ++i) {
            lines.append(list->item(i)->text());
        }
        return lines;
    }
    QStringList counters() const {
        QStringList values;
        for (const QString& name : {fm::LabelK75, fm::LabelK76, fm::LabelK77, fm::LabelK78,
                                    fm::LabelK79, fm::LabelK710, fm::LabelK711, fm::LabelK712}) {
            values.append(label(name));
        }
        return values;
    }
    QString monitorShown() const {
        return child<QPlainTextEdit>(window, "SDTDText")->toPlainText();
    }
    // The commands of the send lines of the monitor log, in order, the enquiries left out.
    QStringList monitorCommands() const {
        QStringList commands;
        for (const QString& line : monitorShown().split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("SD: ")) && line != QLatin1String("SD: 05")) {
                commands.append(commandText(line.mid(4)));
            }
        }
        return commands;
    }
    QStringList commandButtonsEnabled() const {
        QStringList enabled;
        for (const QString& name :
             {fm::FakaK7, fm::ShoukaK7, fm::FCK7, fm::AutofakaK7, fm::AutostopK7, fm::RSK7,
              fm::CSK7, fm::RFK7, fm::APK7, fm::INK7, fm::SIK7}) {
            if (button(name)->isEnabled()) {
                enabled.append(name);
            }
        }
        return enabled;
    }

    // A page of the tab control, picked by clicking its tab.
    void showPage(int index) {
        auto* tabs = child<QTabWidget>(window, fm::SSTab1);
        QTabBar* bar = tabs->findChild<QTabBar*>();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        QCOMPARE(tabs->currentIndex(), index);
    }
    void click(const QString& name) {
        auto* target = child<QAbstractButton>(window, name);
        QVERIFY2(target != nullptr && target->isEnabled(), qPrintable(name));
        QTest::mouseClick(target, Qt::LeftButton);
    }
    // Check boxes and option buttons are clicked on their indicator.
    static void clickBox(QAbstractButton* box) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }
    static void typeInto(QLineEdit* edit, const QString& text) {
        edit->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, text);
    }
};

// Opens the combo's list with a click on its arrow and clicks the item.
void pick(QComboBox* combo, const QString& item) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.subControls = QStyle::SC_All;
    const QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxArrow, combo);
    QTest::mouseClick(combo, Qt::LeftButton, {}, arrow.center());
    QAbstractItemView* list = combo->view();
    QTRY_VERIFY(list->isVisible());
    // The list takes no click that could be the end of a double click on the arrow.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    const int row = combo->findText(item, Qt::MatchExactly | Qt::MatchCaseSensitive);
    QVERIFY2(row >= 0, qPrintable(item));
    const QModelIndex index = combo->model()->index(row, combo->modelColumn());
    list->scrollTo(index);
    const QPoint at = list->visualRect(index).center();
    QTest::mouseMove(list->viewport(), at);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(combo->currentText(), item);
}

std::unique_ptr<Session> session;

}  // namespace

void EndToEndTest::initTestCase() {
    QVERIFY2(QFileInfo(simulatorPath()).isExecutable(),
             qPrintable(QStringLiteral("build the k7sim program first: ") + simulatorPath()));
    session = std::make_unique<Session>();
    QVERIFY(session->folder.isValid());
    Session& s = *session;
    // The simulated dispenser ends with the test program, even when the program crashes.
    s.simulator.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Cards move in 300 ms instead of more than a second.
    s.simulator.start(simulatorPath(), {"-v", "--no-control", "--dispense-time", "300",
                                        "--capture-time", "300", "--reset-time", "300"});
    QVERIFY(s.simulator.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!s.printed.isEmpty(), 10000);
    s.device = s.printed.takeFirst();
    QVERIFY2(s.device.startsWith(QLatin1String("/dev/")), qPrintable(s.device));
    k7::PortMap map;
    map.set(1, {s.device, QStringLiteral("k7sim")});
    s.port.setPortMap(map);

    s.boxCloser.start(20);
    s.dialogWatcher.start(20);
    s.console.start();
    QVERIFY(QTest::qWaitForWindowExposed(s.views.startupWindow()));
    QTest::mouseClick(child<QPushButton>(s.views.startupWindow(), about::Command2), Qt::LeftButton);
    s.window = s.views.mainWindow();
    QVERIFY(s.window != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(s.window));
    QCOMPARE(s.commandButtonsEnabled(), QStringList());
}

void EndToEndTest::commSetupWithRecordDataTicked() {
    Session& s = *session;
    // "Record Data" first, so that the log keeps every command of the session.
    s.showPage(1);
    auto* recordData = child<QCheckBox>(s.window, fm::Check1);
    Session::clickBox(recordData);
    QVERIFY(recordData->isChecked());
    s.showPage(0);

    QString port;
    QString portDevice;
    QString baud;
    s.operate("ComPortSetK7", [&](QWidget* dialog) {
        port = child<QComboBox>(dialog, comm::PortCombo)->currentText();
        portDevice = child<QLabel>(dialog, comm::PortDeviceLabel)->text();
        baud = child<QComboBox>(dialog, comm::BaudCombo)->currentText();
        QTest::mouseClick(child<QPushButton>(dialog, comm::Command1), Qt::LeftButton);
    });
    s.click(fm::ComSetK7);
    QVERIFY(s.dialogSeen);
    QCOMPARE(port, QStringLiteral("COM1"));
    QVERIFY2(portDevice.contains(s.device), qPrintable(portDevice));
    QCOMPARE(baud, QStringLiteral("9600 bits/s"));
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(s.boxes, QStringList());

    QVERIFY(s.port.isOpen());
    QCOMPARE(s.port.settings(), QStringLiteral("9600n81"));
    QCOMPARE(s.commandButtonsEnabled(),
             (QStringList{fm::FakaK7, fm::ShoukaK7, fm::FCK7, fm::AutofakaK7, fm::RSK7, fm::CSK7,
                          fm::RFK7, fm::APK7, fm::INK7, fm::SIK7}));
    // The probe and its reply, as the operator reads them on the "Monitor" page.
    QCOMPARE(s.monitorShown(), QStringLiteral("SD: 02 41 50 03 10 \nRD: 06\nSD: 05\n"
                                              "RD: 02 53 46 30 30 30 30 03 14\n"));
}

void EndToEndTest::advancedStatusShowsFourCharacters() {
    Session& s = *session;
    s.click(fm::APK7);
    QCOMPARE(s.lineEdit(fm::QuelmK7BACKVELUE)->text(), QStringLiteral("0000"));
    // Appended to the probe's lines, since "Record Data" is ticked.
    QCOMPARE(s.monitorShown(), QStringLiteral("SD: 02 41 50 03 10 \nRD: 06\nSD: 05\n"
                                              "RD: 02 53 46 30 30 30 30 03 14\n"
                                              "SD: 02 41 50 03 10 \nRD: 06\nSD: 05\n"
                                              "RD: 02 53 46 30 30 30 30 03 14 \n"));
    QCOMPARE(s.boxes, QStringList());
}

void EndToEndTest::dispenseThenCapture() {
    Session& s = *session;
    s.click(fm::FakaK7);
    QVERIFY(!s.button(fm::FakaK7)->isEnabled());
    QCOMPARE(s.label(fm::LabelK75), QStringLiteral("1"));
    QTRY_VERIFY_WITH_TIMEOUT(s.statusLines().contains("Card Dispense Success"), kMovementTimeout);
    QVERIFY(s.statusLines().contains("Card Stopped at the Door"));
    QVERIFY(s.lineVisible(fm::LineK722));
    QCOMPARE(s.counters(), (QStringList{"1", "1", "0", "0", "0", "0", "0", "0"}));
    // The card at the door may be captured, not dispensed again.
    QTRY_VERIFY_WITH_TIMEOUT(s.button(fm::ShoukaK7)->isEnabled(), kMovementTimeout);
    QVERIFY(!s.button(fm::FakaK7)->isEnabled());

    s.click(fm::ShoukaK7);
    QTRY_VERIFY_WITH_TIMEOUT(s.statusLines().contains("Card Capture Success"), kMovementTimeout);
    QVERIFY(!s.lineVisible(fm::LineK722));
    QCOMPARE(s.counters(), (QStringList{"1", "1", "0", "0", "0", "0", "1", "1"}));
    QTRY_VERIFY_WITH_TIMEOUT(s.button(fm::FakaK7)->isEnabled(), kMovementTimeout);
    QCOMPARE(s.boxes, QStringList());
}

// One position picked from the list, then one typed: the first card stops at sensor 3, and the
// second command moves it on to sensor 1.
void EndToEndTest::dispenseToTwoPositions() {
    Session& s = *session;
    QComboBox* position = s.combo(fm::QuelmK7FcAdd);
    pick(position, QStringLiteral("Stop at Sensor 3"));
    if (QTest::currentTestFailed()) {
        return;
    }
    s.click(fm::FCK7);
    QTRY_VERIFY_WITH_TIMEOUT(s.lineVisible(fm::LineK717), kMovementTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(s.statusLines().contains("Card Dispense Success"), kMovementTimeout);
    QCOMPARE(s.label(fm::LabelK75), QStringLiteral("2"));
    QCOMPARE(s.label(fm::LabelK76), QStringLiteral("2"));

    Session::typeInto(position->lineEdit(), QStringLiteral("Stop at Sensor 1"));
    QCOMPARE(position->currentText(), QStringLiteral("Stop at Sensor 1"));
    s.click(fm::FCK7);
    QTRY_VERIFY_WITH_TIMEOUT(s.lineVisible(fm::LineK720), kMovementTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(s.statusLines().contains("Card Dispense Success"), kMovementTimeout);
    QVERIFY(!s.lineVisible(fm::LineK717));
    QCOMPARE(s.counters(), (QStringList{"3", "3", "0", "0", "0", "0", "1", "1"}));
    QCOMPARE(s.boxes, QStringList());
}

void EndToEndTest::automaticTestInEachMode_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<QStringList>("counters");
    // The card left at sensor 1 goes out first, then one from the stacker.
    QTest::newRow("out of the door, 2 cards")
        << fm::OptionK72_1 << "2" << QStringList{"2", "2", "0", "0", "0", "0", "0", "0"};
    QTest::newRow("door and capture, 1 card")
        << fm::OptionK72_0 << "1" << QStringList{"1", "1", "0", "0", "0", "0", "1", "1"};
}

void EndToEndTest::automaticTestInEachMode() {
    QFETCH(QString, mode);
    QFETCH(QString, quantity);
    QFETCH(QStringList, counters);
    Session& s = *session;
    auto* quantityOn = child<QCheckBox>(s.window, fm::CheckK71);
    QLineEdit* quantityBox = s.lineEdit(fm::TextK71);
    // A stopped test leaves the box disabled; off and on again enables it.
    if (quantityOn->isChecked()) {
        Session::clickBox(quantityOn);
        QVERIFY(!quantityOn->isChecked());
    }
    Session::clickBox(quantityOn);
    QVERIFY(quantityOn->isChecked());
    QVERIFY(quantityBox->isEnabled());
    Session::typeInto(quantityBox, quantity);
    QCOMPARE(quantityBox->text(), quantity);
    auto* option = child<QRadioButton>(s.window, qPrintable(mode));
    Session::clickBox(option);
    QVERIFY(option->isChecked());

    s.click(fm::AutofakaK7);
    QVERIFY(s.button(fm::AutostopK7)->isEnabled());
    QVERIFY(!s.button(fm::AutofakaK7)->isEnabled());
    QVERIFY(!s.button(fm::CloseComK7)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!s.button(fm::AutostopK7)->isEnabled(), kAutomaticTestTimeout);
    QCOMPARE(s.counters(), counters);
    QVERIFY(s.button(fm::AutofakaK7)->isEnabled());
    QVERIFY(!quantityBox->isEnabled());
    // Stop leaves "Comm Close" to "Reset(RS)".
    QVERIFY(!s.button(fm::CloseComK7)->isEnabled());
    for (const QString& bar :
         {fm::LineK717, fm::LineK718, fm::LineK719, fm::LineK720, fm::LineK721, fm::LineK722}) {
        QVERIFY2(!s.lineVisible(bar), qPrintable(bar));
    }
    QCOMPARE(s.boxes, QStringList());
}

void EndToEndTest::doorStatusAndDoorSet() {
    Session& s = *session;
    QString shown;
    const auto readDoorStatus = [&](QWidget* dialog) {
        shown = child<QLabel>(dialog, doorSi::Label1)->text();
        QTest::mouseClick(child<QPushButton>(dialog, doorSi::Command1), Qt::LeftButton);
    };
    s.operate("QuelmK7DoorSiForm", readDoorStatus);
    s.click(fm::SIK7);
    QVERIFY(s.dialogSeen);
    QCOMPARE(shown, QStringLiteral("Prohibit the card in"));

    QString selectedAtLoad;
    s.operate("QuelmK7DoorSetForm", [&](QWidget* dialog) {
        for (QRadioButton* option : dialog->findChildren<QRadioButton*>()) {
            if (option->isChecked()) {
                selectedAtLoad = option->objectName();
            }
        }
        auto* third = child<QRadioButton>(dialog, doorSet::Option3);
        Session::clickBox(third);
        QVERIFY(third->isChecked());
        QTest::mouseClick(child<QPushButton>(dialog, doorSet::Command1), Qt::LeftButton);
    });
    s.click(fm::INK7);
    QVERIFY(s.dialogSeen);
    QCOMPARE(selectedAtLoad, doorSet::Option1);
    QTRY_COMPARE_WITH_TIMEOUT(s.boxes, QStringList{"Message: Door Setting Success"}, 5000);
    s.boxes.clear();

    // Read back: the dispenser took the new mode.
    s.operate("QuelmK7DoorSiForm", readDoorStatus);
    s.click(fm::SIK7);
    QVERIFY(s.dialogSeen);
    QCOMPARE(shown, QStringLiteral("Allow the card in and move card To Expansibility "));
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(s.boxes, QStringList());
}

void EndToEndTest::baudRateChangeThenReconnectAtTheNewRate() {
    Session& s = *session;
    pick(s.combo(fm::cmbBautK7), QStringLiteral("19200"));
    if (QTest::currentTestFailed()) {
        return;
    }
    s.click(fm::CSK7);
    QTRY_COMPARE_WITH_TIMEOUT(
        s.boxes,
        QStringList{"Information: Baud Rate Setting Success\nBaud Rate\n19200\n"
                    "Please reset comm. port"},
        5000);
    s.boxes.clear();
    // Back to unconnected: the host port still runs at the old rate.
    QVERIFY(!s.port.isOpen());
    QCOMPARE(s.commandButtonsEnabled(), QStringList());
    QCOMPARE(s.statusLines(), QStringList());
    QCOMPARE(s.counters(), QStringList(8, QStringLiteral("0")));

    s.operate("ComPortSetK7", [](QWidget* dialog) {
        pick(child<QComboBox>(dialog, comm::BaudCombo), QStringLiteral("19200 bits/s"));
        QTest::mouseClick(child<QPushButton>(dialog, comm::Command1), Qt::LeftButton);
    });
    s.click(fm::ComSetK7);
    QVERIFY(s.dialogSeen);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(s.boxes, QStringList());
    QVERIFY(s.port.isOpen());
    QCOMPARE(s.port.settings(), QStringLiteral("19200n81"));
    QCOMPARE(s.commandButtonsEnabled(),
             (QStringList{fm::FakaK7, fm::ShoukaK7, fm::FCK7, fm::AutofakaK7, fm::RSK7, fm::CSK7,
                          fm::RFK7, fm::APK7, fm::INK7, fm::SIK7}));
}

// "Save to" with a name typed without extension: the file holds the log as the operator sees
// it, with CR LF line ends.
void EndToEndTest::saveTheMonitorLog() {
    Session& s = *session;
    s.showPage(1);
    QString startFolder;
    s.operate("QFileDialog", [&](QWidget* dialog) {
        startFolder = qobject_cast<QFileDialog*>(dialog)->directory().absolutePath();
        auto* name = child<QLineEdit>(dialog, "fileNameEdit");
        QVERIFY(name != nullptr);
        Session::typeInto(name, QStringLiteral("session"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    s.click(fm::SaveSDTDText);
    QVERIFY(s.dialogSeen);
    const QString path = QDir(s.folder.path()).absoluteFilePath(QStringLiteral("session.TXT"));
    QCOMPARE(startFolder, QDir(s.folder.path()).absolutePath());
    QTRY_COMPARE_WITH_TIMEOUT(s.boxes.size(), 1, 5000);
    QCOMPARE(s.boxes.first(), QStringLiteral("Save As...: File Name Is session.TXT\n"
                                             "Full path and file Is ") +
                                  QDir::toNativeSeparators(path));
    s.boxes.clear();

    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The log with CR LF line ends and without blanks at its very start and end.
    QString expected = s.monitorShown();
    expected.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    while (expected.startsWith(QLatin1Char(' '))) {
        expected.remove(0, 1);
    }
    while (expected.endsWith(QLatin1Char(' '))) {
        expected.chop(1);
    }
    QVERIFY(expected.endsWith(QLatin1String("\r\n")));
    QCOMPARE(saved.readAll(), expected.toUtf8());
    QCOMPARE(s.monitorCommands(), (QStringList{"AP", "AP"} + kSessionCommands + QStringList{"AP"}));
    s.showPage(0);
}

void EndToEndTest::resetCommCloseAndExit() {
    Session& s = *session;
    s.click(fm::RSK7);
    QTRY_COMPARE_WITH_TIMEOUT(s.boxes,
                              QStringList{"Message: Reset Success\nChecking Working Situation\n"
                                          "Wait for 2 Sec for Next Operation"},
                              5000);
    s.boxes.clear();
    QVERIFY(s.button(fm::CloseComK7)->isEnabled());

    s.click(fm::CloseComK7);
    QVERIFY(!s.port.isOpen());
    QCOMPARE(s.commandButtonsEnabled(), QStringList());
    QCOMPARE(s.statusLines(), QStringList());
    QCOMPARE(s.counters(), QStringList(8, QStringLiteral("0")));

    QSignalSpy quit(&s.console, &k7::Console::quitRequested);
    s.click(fm::Endprg);
    QCOMPARE(quit.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(s.window.isNull() || !s.window->isVisible(), 5000);
    QCOMPARE(s.boxes, QStringList());
}

// k7sim's trace: every command of the session reached the dispenser in order and was
// acknowledged, the one after the baud-rate change at the new rate.
void EndToEndTest::theDispenserSawEachCommandInOrder() {
    Session& s = *session;
    const auto hostCommands = [&s] {
        QStringList commands;
        for (const QString& line : s.printed) {
            const std::optional<TracedFrame> frame = parseTrace(line);
            if (frame && frame->fromHost && !commandText(frame->hex).isEmpty()) {
                commands.append(commandText(frame->hex));
            }
        }
        return commands;
    };
    QTRY_VERIFY_WITH_TIMEOUT(hostCommands().contains(QStringLiteral("RS")), 5000);

    QStringList commands = hostCommands();
    QVERIFY(commands.size() > 2);
    QCOMPARE(commands.first(), QStringLiteral("AP"));  // the probe of "Comm Setup"
    const qsizetype baudChange = commands.indexOf(QStringLiteral("CS4"));
    QVERIFY(baudChange > 0 && baudChange + 1 < commands.size());
    QCOMPARE(commands.at(baudChange + 1), QStringLiteral("AP"));  // the probe at 19200
    commands.removeAll(QStringLiteral("AP"));
    QCOMPARE(commands, kSessionCommands + QStringList{"RS"});

    for (const QString& line : s.printed) {
        const std::optional<TracedFrame> frame = parseTrace(line);
        QVERIFY2(frame.has_value() || line.contains(QLatin1String(" -- ")), qPrintable(line));
        if (frame && frame->fromHost) {
            // A frame accepted is noted with its command alone; a refusal would say why.
            const bool enquiry = frame->hex == QLatin1String("05");
            QVERIFY2(frame->note == (enquiry ? QStringLiteral("ENQ") : commandText(frame->hex)),
                     qPrintable(line));
        }
    }
}

void EndToEndTest::cleanupTestCase() {
    session.reset();
}

QTEST_MAIN(EndToEndTest)
#include "tst_end_to_end.moc"
