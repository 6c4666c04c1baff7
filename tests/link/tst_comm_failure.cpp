/*
 * Feeds pairs of call kind and system error number to comm::failure and compares the PortError's
 * code and message with a table. One number can mean different things: AccessDenied is PortInUse
 * on Open but DeviceLost on Line, so each row names its call. A second table tries
 * comm::systemWords, which tidies the system's text and adds the number. Nothing is opened or
 * shared between rows, so they can run in any order.
 */
#include "link/comm_failure.h"

#include <QTest>

using namespace k7;
namespace Error = k7::comm::Error;
using Call = k7::comm::Call;

// The enum is a column type below, and addColumn and QFETCH carry values through Qt's meta-type
// system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(k7::comm::Call)

// The Windows adapter's one table from the system's error numbers to the console's failures.
// A device pulled out cannot be shown under Wine (its calls go on succeeding there), so what a
// Windows PC reports for it is tried here, through the table the adapter uses.
class CommFailureTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs slots by name: failureOfEachError_data builds the rows, then
    // failureOfEachError runs once for each. Renaming one without the other breaks the pair.
    void failureOfEachError_data();
    void failureOfEachError();
    void systemWordsKeepTheNumber_data();
    void systemWordsKeepTheNumber();
};

void CommFailureTest::failureOfEachError_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<quint32>("error");
    QTest::addColumn<QString>("systemText");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // Ends in a full stop and a line break, as the system's own texts do; the expected messages
    // show both gone before the number is added.
    const QString denied = QStringLiteral("Access is denied.\r\n");
    QTest::newRow("open: another program holds the port")
        << Call::Open << Error::AccessDenied << denied << PortFailure::PortInUse
        << "COM3 is in use by another program: Access is denied (system error 5)";
    QTest::newRow("open: the port is shared no further")
        << Call::Open << Error::SharingViolation
        << "The process cannot access the file because it is being used by another process."
        << PortFailure::PortInUse
        << "COM3 is in use by another program: The process cannot access the file because it is "
           "being used by another process (system error 32)";
    QTest::newRow("open: no such port")
        << Call::Open << Error::FileNotFound << "The system cannot find the file specified."
        << PortFailure::NoSuchPort
        << "COM3: the system has no port COM3: The system cannot find the file specified "
           "(system error 2)";
    // With no system text the message ends in the bare number, without brackets. The same error
    // counts as DeviceLost once the port is open, as the settings and line rows show.
    QTest::newRow("open: the adapter was pulled out a moment ago")
        << Call::Open << Error::DeviceRemoved << "" << PortFailure::NoSuchPort
        << "COM3: the system has no port COM3: system error 1617";
    QTest::newRow("open: a device that is no serial port")
        << Call::Open << Error::InvalidFunction << "Incorrect function." << PortFailure::Unsupported
        << "COM3 is no serial port: Incorrect function (system error 1)";
    // A number outside the table still gives a failure, as Other, with the port's name in front.
    // It is written quint32{1450} because Qt Test checks a value's type against its column, and a
    // plain 1450 would be an int.
    QTest::newRow("open: anything else")
        << Call::Open << quint32{1450} << "Insufficient system resources exist."
        << PortFailure::Other << "COM3: Insufficient system resources exist (system error 1450)";
    // The refused settings are quoted just as the caller passed them, so the text 38400e72 must
    // match the argument in failureOfEachError.
    QTest::newRow("settings the port refuses")
        << Call::Settings << Error::InvalidParameter << "The parameter is incorrect."
        << PortFailure::Unsupported
        << "COM3 does not accept the settings 38400e72: The parameter is incorrect "
           "(system error 87)";
    // A lost device is reported in the system's words alone, without the COM3 prefix the other
    // kinds carry.
    QTest::newRow("settings: the adapter pulled out")
        << Call::Settings << Error::DeviceRemoved << "The device has been removed."
        << PortFailure::DeviceLost << "The device has been removed (system error 1617)";
    // A USB adapter pulled out fails its open handle's calls with these.
    QTest::newRow("line: access denied")
        << Call::Line << Error::AccessDenied << denied << PortFailure::DeviceLost
        << "Access is denied (system error 5)";
    QTest::newRow("line: bad command")
        << Call::Line << Error::BadCommand << "The device does not recognize the command."
        << PortFailure::DeviceLost << "The device does not recognize the command (system error 22)";
    QTest::newRow("line: device removed")
        << Call::Line << Error::DeviceRemoved << "The device has been removed."
        << PortFailure::DeviceLost << "The device has been removed (system error 1617)";
    // Cancelling a pending wait gives this number too; on the line it is taken as the device being
    // gone.
    QTest::newRow("line: a wait the removal aborted")
        << Call::Line << Error::OperationAborted
        << "The I/O operation has been aborted because of either a thread exit or an application "
           "request."
        << PortFailure::DeviceLost
        << "The I/O operation has been aborted because of either a thread exit or an application "
           "request (system error 995)";
    QTest::newRow("line: device not connected")
        << Call::Line << Error::DeviceNotConnected << "The device is not connected."
        << PortFailure::DeviceLost << "The device is not connected (system error 1167)";
    QTest::newRow("line: general failure")
        << Call::Line << Error::GenFailure << "A device attached to the system is not functioning."
        << PortFailure::DeviceLost
        << "A device attached to the system is not functioning (system error 31)";
    QTest::newRow("line: anything else")
        << Call::Line << quint32{1450} << "Insufficient system resources exist."
        << PortFailure::Other << "COM3: Insufficient system resources exist (system error 1450)";
}

void CommFailureTest::failureOfEachError() {
    QFETCH(Call, call);
    QFETCH(quint32, error);
    QFETCH(QString, systemText);
    QFETCH(int, code);
    QFETCH(QString, message);

    // Port and settings are the same for every row, which is why the expected messages can spell
    // out COM3 and 38400e72.
    const PortError failure =
        comm::failure(call, error, 3, QStringLiteral("COM3"), systemText, "38400e72");
    QCOMPARE(failure.code(), code);
    QCOMPARE(failure.message(), message);
}

void CommFailureTest::systemWordsKeepTheNumber_data() {
    QTest::addColumn<QString>("systemText");
    QTest::addColumn<QString>("words");
    QTest::newRow("line break and full stop go") << "Access is denied.\r\n"
                                                 << "Access is denied (system error 5)";
    QTest::newRow("no text from the system") << ""
                                             << "system error 5";
    // Text that already is the number's wording must not be doubled into "system error 5 (system
    // error 5)".
    QTest::newRow("the number alone") << "system error 5"
                                      << "system error 5";
    QTest::newRow("text in another language") << "Zugriff verweigert"
                                              << "Zugriff verweigert (system error 5)";
}

// AccessDenied is passed in every row, so each expected text ends in 5 and only the system's text
// varies.
void CommFailureTest::systemWordsKeepTheNumber() {
    QFETCH(QString, systemText);
    QFETCH(QString, words);
    QCOMPARE(comm::systemWords(Error::AccessDenied, systemText), words);
}

// No widgets are used, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(CommFailureTest)
#include "tst_comm_failure.moc"
