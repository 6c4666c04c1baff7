// The command line of k7console and k7sim, as the programs themselves read it on a machine with
// no display: --help and --version, each kind of mistake told in one line with exit status 64,
// and the windows, which need a display, saying so instead of aborting.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Runs the two built programs as child processes and judges them by exit status, standard output
// and standard error. The helpers find the program, strip the environment of display settings,
// start the process and hand back an Ended record; the test methods then compare that record with
// a table row or with their own expectations. initTestCase() has to pass first, because Qt Test
// skips the other tests when it fails. The temporary folder is shared: it is the working directory
// of the child processes and holds the chart and logs they write, so tests and rows need file
// names that do not clash.
class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void withoutADisplay_data();
    void withoutADisplay();
    void enduranceRunDrawsItsChartWithoutADisplay();
    void logTimesStampEveryLineOfTheLog_data();
    void logTimesStampEveryLineOfTheLog();

private:
    // Created with the test object and deleted with its contents when that object goes. Relative
    // names in the tables, such as run.csv, resolve here.
    QTemporaryDir folder_;
};

namespace {

// Resolved from the folder of the test executable, not from the current directory, so the test can
// be started from anywhere as long as the build keeps src beside the test's folder.
QString program(const QString& name) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/") + name;
}

// An X display number that nothing serves on this machine.
QString missingDisplay() {
    int number = 99;
    // Either file rules a number out, so a lock left without its socket just moves the search on.
    // With /tmp/.X99-lock present and nothing for 100, the result is ":100".
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
           QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) {
        ++number;
    }
    return QStringLiteral(":%1").arg(number);
}

// The defaults describe a failure. A run that never finishes returns them unchanged and fails the
// callers' first comparison with NormalExit, so no separate timeout flag is needed.
struct Ended {
    QProcess::ExitStatus how = QProcess::CrashExit;
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// display: empty for none at all, otherwise the DISPLAY to give. Run as cron runs it, with no
// session either: no XDG_RUNTIME_DIR.
Ended run(const QString& name, const QStringList& arguments, const QString& display,
          const QString& folder) {
    // Starting from the test's own environment keeps everything else the programs may need to
    // load, such as library paths.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM has to go as well: a value such as offscreen, set for the test run, would be
    // inherited and let the windows open without a display.
    for (const char* variable :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"}) {
        environment.remove(QString::fromLatin1(variable));
    }
    // For an empty string DISPLAY stays unset, which is not the same as being set to nothing.
    if (!display.isEmpty()) {
        environment.insert(QStringLiteral("DISPLAY"), display);
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    // The arguments go to the program as a list, with no shell between, so quotes, slashes and
    // equals signs arrive as the table writes them.
    process.start(program(name), arguments);
    Ended ended;
    // False after 60 seconds, and also when the program could not be started. The second wait lets
    // the killed process end before the QProcess object is destroyed.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return ended;
    }
    // The exit code means something only after a normal exit, which is why the tests compare how
    // before status.
    ended.how = process.exitStatus();
    ended.status = process.exitCode();
    // QProcess collects both streams while it waits, so a long --help text cannot block the child
    // on a full pipe, and these reads return everything it wrote.
    ended.out = process.readAllStandardOutput();
    ended.err = process.readAllStandardError();
    return ended;
}

}  // namespace

void CommandLineTest::initTestCase() {
    QVERIFY(folder_.isValid());
    // Stops here with the path that was looked for, instead of letting each later row fail as if
    // the program had crashed.
    for (const char* name : {"k7console", "k7sim"}) {
        QVERIFY2(QFile::exists(program(QString::fromLatin1(name))),
                 qPrintable(program(QString::fromLatin1(name))));
    }
}

// Column names and types have to match the QFETCH lines in withoutADisplay(), and the values in a
// row follow the order of the columns.
void CommandLineTest::withoutADisplay_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display");
    QTest::addColumn<int>("status");
    // On standard output when it ends with 0; otherwise the one line on standard error.
    QTest::addColumn<QByteArray>("said");

    const QString console = QStringLiteral("k7console");
    const QString sim = QStringLiteral("k7sim");
    // The program's name is put in front in each row. The closing newline makes sure nothing
    // follows the version on its line.
    const QByteArray version = QByteArray(" ") + K7_VERSION + "\n";
    // A run that is valid by itself. Rows append their mistake to it, so the complaint can come
    // only from what they added.
    const QStringList run = {"--endurance", "5", "--simulate"};

    QTest::newRow("console version")
        << console << QStringList{"--version"} << QString() << 0 << "k7console" + version;
    QTest::newRow("simulator version")
        << sim << QStringList{"--version"} << QString() << 0 << "k7sim" + version;
    QTest::newRow("help") << console << QStringList{"--help"} << QString() << 0
                          << QByteArray("  64   the command line cannot be run as written");
    // Each number to the last, whatever the machine's ports.
    QTest::newRow("port list") << console
                               << QStringList{"--list-ports", "--port", "COM8=/dev/bench-adapter"}
                               << QString() << 0 << QByteArray("\n  COM8 = /dev/bench-adapter\n");
    // A device server named by its host: nothing is looked up while the command line is read.
    QTest::newRow("port list, network port by host name")
        << console << QStringList{"--list-ports", "--port", "COM2=rfc2217://localhost:7001"}
        << QString() << 0
        << QByteArray("\n  COM2 = rfc2217://localhost:7001 (network, RFC 2217)\n");

    // For failures the text is compared with the start of standard error, so an expected message
    // may stop early where the rest does not matter.
    QTest::newRow("unknown option")
        << console << QStringList{"--bogus"} << QString() << 64
        << QByteArray("k7console: unknown option --bogus (see k7console --help)");
    QTest::newRow("simulator's unknown option")
        << sim << QStringList{"--bogus"} << QString() << 64
        << QByteArray("k7sim: unknown option --bogus (see k7sim --help)");
    QTest::newRow("stray argument") << console << QStringList{"foo"} << QString() << 64
                                    << QByteArray("k7console: unexpected argument \"foo\"");
    // With no value to quote, the message ends after the range; the next two rows expect the
    // rejected value at the end.
    QTest::newRow("cycles missing")
        << console << QStringList{"--endurance"} << QString() << 64
        << QByteArray("k7console: --endurance takes a number of cycles from 1 to 32767");

    QTest::newRow("no cycles") << console << QStringList{"--endurance", "0"} << QString() << 64
                               << QByteArray(
                                      "k7console: --endurance takes a number of cycles from 1 to "
                                      "32767, not \"0\"");
    QTest::newRow("cycles as text")
        << console << QStringList{"--endurance", "abc"} << QString() << 64
        << QByteArray(
               "k7console: --endurance takes a number of cycles from 1 to 32767, not "
               "\"abc\"");
    QTest::newRow("mode") << console << run + QStringList{"--mode", "both"} << QString() << 64
                          << QByteArray("k7console: --mode takes capture or out, not \"both\"");
    // One above the highest number allowed, so this row pins the upper limit.
    QTest::newRow("COM9") << console << run + QStringList{"--com", "9"} << QString() << 64
                          << QByteArray(
                                 "k7console: --com takes a COM number from 1 to 8, not "
                                 "\"9\"");
    QTest::newRow("settings") << console << run + QStringList{"--settings", "9600"} << QString()
                              << 64
                              << QByteArray(
                                     "k7console: --settings takes line settings such as "
                                     "9600n81");
    QTest::newRow("port") << console << QStringList{"--port", "COM9=/dev/ttyUSB0"} << QString()
                          << 64
                          << QByteArray(
                                 "k7console: --port \"COM9=/dev/ttyUSB0\" is not "
                                 "COMn=DEVICE with n from 1 to 8");
    QTest::newRow("stall timeout 0")
        << console << run + QStringList{"--stall-timeout", "0"} << QString() << 64
        << QByteArray("k7console: --stall-timeout takes whole seconds from 6 to 86400, not \"0\"");
    // The value starts with a hyphen yet has to be quoted back as the value of --stall-timeout,
    // not reported as an unknown option.
    QTest::newRow("stall timeout negative")
        << console << run + QStringList{"--stall-timeout", "-5"} << QString() << 64
        << QByteArray(
               "k7console: --stall-timeout takes whole seconds from 6 to 86400, not "
               "\"-5\"");
    QTest::newRow("stall timeout as text")
        << console << run + QStringList{"--stall-timeout", "1.5"} << QString() << 64
        << QByteArray(
               "k7console: --stall-timeout takes whole seconds from 6 to 86400, not "
               "\"1.5\"");
    // The automatic test pauses between its steps: a shorter limit would end a healthy run.
    QTest::newRow("stall timeout below the test's own pause")
        << console << run + QStringList{"--stall-timeout", "2"} << QString() << 64
        << QByteArray("k7console: --stall-timeout takes whole seconds from 6 to 86400, not \"2\"");
    QTest::newRow("reconnect negative")
        << console << run + QStringList{"--reconnect", "-1"} << QString() << 64
        << QByteArray("k7console: --reconnect takes whole seconds from 0 to 86400, not \"-1\"");
    // The table file is given here so that the missing --csv, which has its own row below, cannot
    // be the reason for the refusal.
    QTest::newRow("resume and overwrite")
        << console << run + QStringList{"--csv", "run.csv", "--resume", "--overwrite"} << QString()
        << 64
        << QByteArray("k7console: --resume goes on with the records and --overwrite starts over");
    QTest::newRow("chart suffix")
        << console << run + QStringList{"--chart", "run.pdf"} << QString() << 64
        << QByteArray(
               "k7console: --chart takes a file name ending in .svg or .png, not "
               "\"run.pdf\"");
    QTest::newRow("resume without a table")
        << console << run + QStringList{"--resume"} << QString() << 64
        << QByteArray("k7console: --resume needs --csv FILE");
    // The two spellings differ as text but name one file once "sub/.." is resolved. No folder sub
    // is created here, so the comparison must work without it.
    QTest::newRow("log and table in one file")
        << console << run + QStringList{"--log", "night.txt", "--csv", "sub/../night.txt"}
        << QString() << 64
        << QByteArray("k7console: --log and --csv name the same file, \"sub/../night.txt\"");
    QTest::newRow("report and metrics in one file")
        << console << run + QStringList{"--junit", "night.xml", "--metrics", "./night.xml"}
        << QString() << 64 << QByteArray("k7console: --junit and --metrics name the same file");
    QTest::newRow("capture and log in one file")
        << console << run + QStringList{"--log", "night.txt", "--capture", "./night.txt"}
        << QString() << 64
        << QByteArray("k7console: --log and --capture name the same file, \"./night.txt\"");
    // There is no --endurance here, and still the complaint is about the name: --capture is not
    // tied to a run as --csv is. Status 64 rather than 2 shows that the mistake is found before a
    // display is needed.
    QTest::newRow("capture into a folder")
        << console << QStringList{"--simulate", "--capture", "captures/"} << QString() << 64
        << QByteArray("k7console: --capture takes a file name, not \"captures/\"");
    QTest::newRow("simulator's capture into a folder")
        << sim << QStringList{"--capture", "captures/"} << QString() << 64
        << QByteArray("k7sim: --capture takes a file name, not \"captures/\"");
    // The newline is part of the expected text, so this row pins the complete line and not just
    // its beginning.
    QTest::newRow("log times without a log")
        << console << run + QStringList{"--log-times"} << QString() << 64
        << QByteArray("k7console: --log-times goes with --log FILE\n");
    QTest::newRow("run option without a run")
        << console << QStringList{"--simulate", "--csv", "night.csv"} << QString() << 64
        << QByteArray("k7console: --csv goes with --endurance N");
    QTest::newRow("simulator's count")
        << sim << QStringList{"--cards", "many"} << QString() << 64
        << QByteArray("k7sim: --cards takes a whole number of 0 or more, not \"many\"");
    // Stops after the first name in the list, so the row does not depend on the faults that follow
    // it.
    QTest::newRow("simulator's fault") << sim << QStringList{"--fault", "smoke"} << QString() << 64
                                       << QByteArray("k7sim: --fault takes one of no-answer, ");
    // The fault name is known here and only its number is missing, so a more specific message is
    // expected than for an unknown fault.
    QTest::newRow("simulator's fault without its number")
        << sim << QStringList{"--fault", "fail-every"} << QString() << 64
        << QByteArray("k7sim: --fault fail-every takes its number: --fault fail-every=N");
    QTest::newRow("simulator's fault with a number it does not take")
        << sim << QStringList{"--fault", "nak=2"} << QString() << 64
        << QByteArray("k7sim: --fault takes one of ");
    // Nothing on standard output, where a device path would be taken for the first line.
    QTest::newRow("simulator's link that cannot be made")
        << sim << QStringList{"--link", "/nonexistent/folder/k7"} << QString() << 1
        << QByteArray("k7sim: cannot make the link /nonexistent/folder/k7: ");

    // Shared by both rows below: having no DISPLAY and having one that nobody serves must look the
    // same to the operator.
    const QByteArray noDisplay =
        "k7console: cannot open a display for the windows; without one, "
        "use --endurance N, --list-ports or --help";
    QTest::newRow("windows, no display")
        << console << QStringList{"--simulate"} << QString() << 2 << noDisplay;
    // The free display number is looked up while the table is built, not when this row runs.
    QTest::newRow("windows, display not there")
        << console << QStringList{"--simulate"} << missingDisplay() << 2 << noDisplay;
}

void CommandLineTest::withoutADisplay() {
    QFETCH(QString, name);
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QFETCH(int, status);
    QFETCH(QByteArray, said);

    const Ended ended = run(name, arguments, display, folder_.path());
    QCOMPARE(ended.how, QProcess::NormalExit);
    QVERIFY2(ended.status == status, qPrintable(QStringLiteral("exit status %1: %2")
                                                    .arg(ended.status)
                                                    .arg(QString::fromLocal8Bit(ended.err))));
    // On success the text may stand anywhere in standard output, but a single byte on standard
    // error fails the row.
    if (status == 0) {
        QVERIFY2(ended.out.contains(said), ended.out.constData());
        QVERIFY2(ended.err.isEmpty(), ended.err.constData());
        return;
    }
    QVERIFY2(ended.err.startsWith(said), ended.err.constData());
    // Exactly one newline, and at the very end: a second line, for example a message from Qt
    // itself, fails the row.
    QVERIFY2(ended.err.endsWith('\n') && ended.err.count('\n') == 1, ended.err.constData());
    QVERIFY(ended.out.isEmpty());
}

void CommandLineTest::enduranceRunDrawsItsChartWithoutADisplay() {
    // Qt Charts needs the widgets' application object; the run gives it a screen of its own.
    const QString chart = folder_.filePath(QStringLiteral("night.svg"));
    // Unlike the successful rows of the table, this run does write to standard error: its summary
    // goes there, so the checks below look for particular texts instead of an empty stream.
    const Ended ended =
        run(QStringLiteral("k7console"), {"--endurance", "1", "--simulate", "--chart", chart},
            QString(), folder_.path());
    QCOMPARE(ended.how, QProcess::NormalExit);
    QVERIFY2(ended.status == 0, ended.err.constData());
    QVERIFY2(ended.err.contains("k7console: the 1 cycle done; 1/1 cycle"), ended.err.constData());
    // Qt says nothing of the runtime folder, though no XDG_RUNTIME_DIR was set.
    QVERIFY2(!ended.err.contains("XDG_RUNTIME_DIR") && !ended.err.contains("QStandardPaths"),
             ended.err.constData());
    QVERIFY(QFile::exists(chart));
}

void CommandLineTest::logTimesStampEveryLineOfTheLog_data() {
    QTest::addColumn<bool>("logTimes");
    QTest::newRow("without --log-times") << false;
    QTest::newRow("with --log-times") << true;
}

void CommandLineTest::logTimesStampEveryLineOfTheLog() {
    QFETCH(bool, logTimes);
    // Both rows share the folder, so each gets its own file and cannot meet the log of the other.
    const QString log =
        folder_.filePath(logTimes ? QStringLiteral("timed.txt") : QStringLiteral("untimed.txt"));
    QStringList arguments = {"--endurance", "1", "--simulate", "--mode", "out", "--log", log};
    if (logTimes) {
        arguments.append(QStringLiteral("--log-times"));
    }
    const Ended ended = run(QStringLiteral("k7console"), arguments, QString(), folder_.path());
    QCOMPARE(ended.how, QProcess::NormalExit);
    QVERIFY2(ended.status == 0, ended.err.constData());

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Splitting at LF leaves the CR on each line and an empty last element: "SD: 05\r\n" gives
    // "SD: 05\r" and "". The patterns below therefore end in \r.
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The empty last element counts too, so a size of 5 means at least four real lines.
    QVERIFY(lines.size() > 4);
    QVERIFY(lines.last().isEmpty());  // the last line ends in CR LF too
    const QRegularExpression timed(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d [SR]D: .*\r$"));
    // Anchored at the start, so a line with a time in front, such as "12:00:01.234 SD: 05", fails
    // when --log-times was not given.
    const QRegularExpression untimed(QStringLiteral("^[SR]D: .*\r$"));
    // Leaves out the empty last element, which would match neither pattern.
    for (const QByteArray& line : lines.mid(0, lines.size() - 1)) {
        const QString text = QString::fromLatin1(line);
        QVERIFY2((logTimes ? timed : untimed).match(text).hasMatch(), line.constData());
    }
}

// Creates a QCoreApplication rather than a GUI application, so the test itself runs without a
// display; applicationDirPath() in program() needs that object.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
