// The unattended endurance run as the program itself, against k7sim on pseudo-terminals: exit
// status, the files it writes, Ctrl-C, two runs side by side on two ports, and a second run on
// a port that another holds under another name.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Starts the console program as a child process and judges it from outside, by exit status,
// standard error, the CSV and log files and the frames that a simulator reports. A Simulator must
// be running before a console is started on it, since its device path goes into the --port
// argument. Its frame counts are totals since its start, so a test can poll them to time its next
// step and compare them again at the end. The slots ending in _data supply the rows for the test
// of the same name.
class EnduranceProcessTest : public QObject {
    Q_OBJECT
private slots:
    void twoRunsOnTwoPortsAtOnce();
    void secondRunThroughALinkFindsTheDeviceInUse();
    void ctrlCCapturesTheCardAtTheDoor_data();
    void ctrlCCapturesTheCardAtTheDoor();
    void optionsThatCannotBeRun_data();
    void optionsThatCannotBeRun();
};

namespace {

// The path is built from the test binary's own directory, so the tests do not depend on the
// directory they are started from.
QString program(const char* name) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/") +
           QLatin1String(name);
}

// k7sim with quick movements, printing every frame; its device path is its first line.
struct Simulator {
    QProcess process;
    QString device;
    // Reading the process output empties its buffer, so the text is collected here and each count
    // covers the simulator's whole life.
    QByteArray frames;

    Simulator() {
        process.start(program("k7sim"), {QStringLiteral("-v"), QStringLiteral("--no-control"),
                                         QStringLiteral("--dispense-time"), QStringLiteral("300"),
                                         QStringLiteral("--capture-time"), QStringLiteral("300")});
        // If nothing is printed within 5 s, the device path stays empty. Only the first line is
        // taken; whatever follows it is left for received() to collect.
        process.waitForReadyRead(5000);
        device = QString::fromLocal8Bit(process.readLine()).trimmed();
    }
    ~Simulator() {
        // The wait after the kill lets the child end before its QProcess is destroyed.
        process.kill();
        process.waitForFinished(5000);
    }
    // How often the dispenser received a frame, e.g. "02 44 43 03" for "DC".
    int received(const QByteArray& frame) {
        // What k7sim printed so far, up to a short quiet spell.
        while (process.waitForReadyRead(100)) {
            // The loop ends once 100 ms pass without new output, so a call takes at least that
            // long while the simulator runs.
            frames += process.readAllStandardOutput();
        }
        // waitForReadyRead reports only new data. Output that was buffered earlier, for example
        // while QTest::qWait ran the event loop, is picked up here.
        frames += process.readAllStandardOutput();
        // The "RX " prefix limits the count to frames the dispenser received. The frame is given
        // without its check byte, because the match may end before the line does.
        return static_cast<int>(frames.count("RX " + frame));
    }
};

// A file that cannot be opened reads as empty, so the content checks of the callers fail on it.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Splitting leaves an empty element after the last line end, which is dropped here. The rows keep
// their trailing CR, as the header check shows.
QList<QByteArray> csvRows(const QString& path) {
    QList<QByteArray> rows = readFile(path).split('\n');
    rows.removeAll(QByteArray());
    return rows;
}

}  // namespace

// The two runs use different modes, so a command that reached the wrong dispenser would show up as
// a count above zero.
void EnduranceProcessTest::twoRunsOnTwoPortsAtOnce() {
    Simulator first;
    Simulator second;
    // An empty path means a simulator did not start; the --port arguments below would then name no
    // device.
    QVERIFY(!first.device.isEmpty() && !second.device.isEmpty());
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("first.log"));
    const QString firstCsv = folder.filePath(QStringLiteral("first.csv"));
    const QString secondCsv = folder.filePath(QStringLiteral("second.csv"));

    QProcess capture;
    capture.start(program("k7console"),
                  {QStringLiteral("--endurance"), QStringLiteral("2"), QStringLiteral("--mode"),
                   QStringLiteral("capture"), QStringLiteral("--port"),
                   QStringLiteral("COM1=") + first.device, QStringLiteral("--log"), log,
                   QStringLiteral("--csv"), firstCsv});
    QProcess out;
    // --port maps COM3 to the second device and --com 3 selects it; the other run gives no --com
    // and uses COM1.
    out.start(
        program("k7console"),
        {QStringLiteral("--endurance"), QStringLiteral("3"), QStringLiteral("--mode"),
         QStringLiteral("out"), QStringLiteral("--port"), QStringLiteral("COM3=") + second.device,
         QStringLiteral("--com"), QStringLiteral("3"), QStringLiteral("--settings"),
         QStringLiteral("9600n81"), QStringLiteral("--csv"), secondCsv});
    QVERIFY(capture.waitForFinished(60000));
    QVERIFY(out.waitForFinished(60000));
    // Kept in a variable because several checks need it and a second read would return nothing.
    const QByteArray captureErr = capture.readAllStandardError();
    QCOMPARE(capture.exitStatus(), QProcess::NormalExit);
    QVERIFY2(capture.exitCode() == 0, captureErr.constData());
    QVERIFY2(out.exitCode() == 0, out.readAllStandardError().constData());
    // Redirected, the progress comes one line a cycle.
    QVERIFY2(captureErr.contains("\n1/2 cycles | errors: dispense 0 (0 %), capture 0 (0 %)"),
             captureErr.constData());
    QVERIFY(captureErr.contains("k7console: all 2 cycles done; 2/2 cycles"));
    // A carriage return would mean that a progress line was redrawn in place, which has no use in
    // redirected output.
    QVERIFY(!captureErr.contains('\r'));

    // Each run spoke only to its own dispenser.
    QCOMPARE(first.received("02 44 43 03"), 2);
    QCOMPARE(first.received("02 46 43 30 03"), 0);
    QCOMPARE(second.received("02 46 43 30 03"), 3);
    QCOMPARE(second.received("02 44 43 03"), 0);

    const QList<QByteArray> firstRows = csvRows(firstCsv);
    // The header and two records a cycle, a dispense and a capture: 1 + 2 * 2 = 5.
    QCOMPARE(firstRows.size(), 5);
    QCOMPARE(firstRows.first(),
             QByteArray("record,test,cycle,operation,command,result,started_s,duration_ms,status,"
                        "started_at\r"));
    // The last record is number 4, of test 1, in cycle 2.
    QVERIFY(firstRows.at(4).startsWith("4,1,2,capture,CP,success,"));
    const QList<QByteArray> secondRows = csvRows(secondCsv);
    // In this mode a cycle leaves only its dispense record, so three cycles give 1 + 3 = 4 rows,
    // and record and cycle numbers agree.
    QCOMPARE(secondRows.size(), 4);
    QVERIFY(secondRows.at(3).startsWith("3,1,3,dispense,FC0,success,"));

    // The log as "Save to" writes it: the detection first, CR LF line ends, every exchange.
    const QByteArray saved = readFile(log);
    QVERIFY(saved.startsWith("SD: 02 41 50 03 10 \r\nRD: 06\r\nSD: 05\r\nRD: 02 53 46 30 30 "));
    // The byte after 03 is the XOR of those before it: 02 ^ 44 ^ 43 ^ 03 = 06, and for the capture
    // 02 ^ 43 ^ 50 ^ 03 = 12.
    QCOMPARE(saved.count("SD: 02 44 43 03 06 \r\n"), 2);
    QCOMPARE(saved.count("SD: 02 43 50 03 12 \r\n"), 2);
    QVERIFY(saved.endsWith(" \r\n"));
}

// A bench names its adapters by /dev/serial/by-id links: a run given a link to a device that
// another run holds must not share the line with it.
void EnduranceProcessTest::secondRunThroughALinkFindsTheDeviceInUse() {
    Simulator simulator;
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("by-id-link"));
    // Creates a symbolic link, so the same device now has two paths and comparing the names alone
    // would not reveal the conflict.
    QVERIFY(QFile::link(simulator.device, link));
    QProcess first;
    first.start(program("k7console"),
                {QStringLiteral("--endurance"), QStringLiteral("2"), QStringLiteral("--port"),
                 QStringLiteral("COM1=") + simulator.device});
    // The first dispense proves that the first run holds the port. Without this wait the second
    // run could open it first and the roles would be swapped.
    QTRY_VERIFY_WITH_TIMEOUT(simulator.received("02 44 43 03") == 1, 30000);

    QProcess second;
    second.start(program("k7console"), {QStringLiteral("--endurance"), QStringLiteral("2"),
                                        QStringLiteral("--port"), QStringLiteral("COM1=") + link});
    QVERIFY(second.waitForFinished(20000));
    const QByteArray refused = second.readAllStandardError();
    QVERIFY2(second.exitCode() == 2, refused.constData());
    // The message must give both the link as the user typed it and the device it leads to.
    QVERIFY2(refused.contains(QStringLiteral("k7console: could not open the port: %1 (%2) is in "
                                             "use by another program")
                                  .arg(link, simulator.device)
                                  .toLocal8Bit()),
             refused.constData());

    // The refused attempt must not disturb the run that holds the line: it still finishes both
    // cycles.
    QVERIFY(first.waitForFinished(60000));
    const QByteArray done = first.readAllStandardError();
    QVERIFY2(first.exitCode() == 0, done.constData());
    QVERIFY(done.contains("k7console: all 2 cycles done; 2/2 cycles"));
    // Only the first run's cards went out.
    QCOMPARE(simulator.received("02 44 43 03"), 2);
}

void EnduranceProcessTest::ctrlCCapturesTheCardAtTheDoor_data() {
    // The frame whose second arrival at the dispenser places the run inside its second cycle.
    QTest::addColumn<QByteArray>("after");
    // The pause between that frame and the signal. 1200 ms falls after the card reaches the door
    // at 300 ms and before the capture step at about 3300 ms; 100 ms falls within the 300 ms
    // capture.
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<QByteArray>("told");
    // The second cycle's dispense: the card reaches the door 0.3 s later and waits there for
    // the capture step, 3 s after the dispense finished. Stop reads the door and captures it.
    QTest::newRow("a card at the door")
        << QByteArray("02 44 43 03") << 1200
        << QByteArray("k7console: interrupted by Ctrl-C: stopping (Ctrl-C again ends at once)");
    // The second cycle's capture, 0.3 s long: it ends first, and Stop finds the door empty
    // instead of sending a second capture after the card.
    QTest::newRow("a capture under way")
        << QByteArray("02 43 50 03") << 100
        << QByteArray(
               "k7console: interrupted by Ctrl-C: stopping once the capture under way ends "
               "(Ctrl-C again ends at once)");
}

// Waits for the chosen moment in cycle 2, sends SIGINT once, and expects the same result in both
// cases: two cards out, two cards captured.
void EnduranceProcessTest::ctrlCCapturesTheCardAtTheDoor() {
    QFETCH(QByteArray, after);
    QFETCH(int, waitMs);
    QFETCH(QByteArray, told);
    Simulator simulator;
    QTemporaryDir folder;
    const QString csv = folder.filePath(QStringLiteral("run.csv"));
    QProcess run;
    // With 100 cycles the run cannot reach its own end before the signal arrives.
    run.start(program("k7console"),
              {QStringLiteral("--endurance"), QStringLiteral("100"), QStringLiteral("--port"),
               QStringLiteral("COM1=") + simulator.device, QStringLiteral("--csv"), csv});
    QTRY_VERIFY_WITH_TIMEOUT(simulator.received(after) == 2, 30000);
    QTest::qWait(waitMs);
    ::kill(static_cast<pid_t>(run.processId()), SIGINT);
    QVERIFY(run.waitForFinished(20000));
    const QByteArray err = run.readAllStandardError();
    // 128 plus the signal number, the shell's convention: SIGINT is 2, so 130.
    QVERIFY2(run.exitCode() == 130, err.constData());
    QVERIFY2(err.contains(told), err.constData());
    // The interrupted cycle still counts as done, because its card was captured.
    QVERIFY(err.contains("k7console: interrupted by Ctrl-C; 2/100 cycles"));

    // Every card dispensed came back, each with one capture.
    QCOMPARE(simulator.received("02 43 50 03"), 2);
    const QList<QByteArray> rows = csvRows(csv);
    // The header and a dispense and a capture for each of the two cycles. The last record is a
    // successful capture of cycle 2, even where Stop was what sent it.
    QCOMPARE(rows.size(), 5);
    QVERIFY(rows.at(4).startsWith("4,1,2,capture,CP,success,"));
}

// Each row gives a command line, a text that standard error must contain and the exit status.
void EnduranceProcessTest::optionsThatCannotBeRun_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("told");
    QTest::addColumn<int>("status");
    // The value of EX_USAGE in sysexits.h. The rows with a wrong command line expect it; the last
    // row's options are valid, but its device is missing, so it expects 2.
    const int usage = 64;
    // The start shared by the three rows on the cycle count. 0 and 32768 lie just outside the
    // accepted range of 1 to 32767, and "ten" is no number at all.
    const QByteArray cycles = "k7console: --endurance takes a number of cycles from 1 to 32767, ";
    QTest::newRow("no cycles") << QStringList{"--endurance", "0", "--simulate"}
                               << cycles + "not \"0\"\n"
                               << usage;
    QTest::newRow("too many") << QStringList{"--endurance", "32768", "--simulate"}
                              << cycles + "not \"32768\"\n"
                              << usage;
    QTest::newRow("not a number") << QStringList{"--endurance", "ten", "--simulate"}
                                  << cycles + "not \"ten\"\n"
                                  << usage;
    QTest::newRow("unknown mode") << QStringList{"--endurance", "5", "--mode", "both", "--simulate"}
                                  << QByteArray(
                                         "k7console: --mode takes capture or out, not \"both\"\n")
                                  << usage;
    QTest::newRow("COM9") << QStringList{"--endurance", "5", "--com", "9", "--simulate"}
                          << QByteArray(
                                 "k7console: --com takes a COM number from 1 to 8, not "
                                 "\"9\"\n")
                          << usage;
    // Only the start of the message is given, which is enough because the test looks for the text
    // anywhere in the output.
    QTest::newRow("settings") << QStringList{"--endurance", "5", "--settings", "9600", "--simulate"}
                              << QByteArray(
                                     "k7console: --settings takes line settings such as "
                                     "9600n81")
                              << usage;
    QTest::newRow("log without a run")
        << QStringList{"--log", "x.txt"} << QByteArray("k7console: --log goes with --endurance N\n")
        << usage;
    QTest::newRow("no dispenser on COM1")
        << QStringList{"--endurance", "5", "--port", "COM1=/nonexistent/tty"}
        << QByteArray(
               "k7console: could not open the port: COM1: the device /nonexistent/tty does "
               "not exist\n")
        << 2;
}

void EnduranceProcessTest::optionsThatCannotBeRun() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, told);
    QFETCH(int, status);
    QProcess run;
    run.start(program("k7console"), arguments);
    QVERIFY(run.waitForFinished(20000));
    const QByteArray err = run.readAllStandardError();
    QVERIFY2(err.contains(told), err.constData());
    QCOMPARE(run.exitCode(), status);
}

// This main creates a QCoreApplication without a GUI: the tests need no display, and program() can
// ask for the application's directory.
QTEST_GUILESS_MAIN(EnduranceProcessTest)
#include "tst_endurance_process.moc"
